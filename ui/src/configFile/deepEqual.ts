/**
 * Equality of two JSON values: the same primitive, arrays of the same length with
 * equal elements in order, or objects with the same keys holding equal values
 * (key order does not matter).
 */
export function deepEqual(a: unknown, b: unknown): boolean {
    if (a === b) {
        return true;
    }
    if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) {
        return false;
    }
    if (Array.isArray(a) || Array.isArray(b)) {
        if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) {
            return false;
        }
        return a.every((item, i) => deepEqual(item, b[i]));
    }
    const left = a as Record<string, unknown>;
    const right = b as Record<string, unknown>;
    const keys = Object.keys(left);
    if (keys.length !== Object.keys(right).length) {
        return false;
    }
    return keys.every(
        (key) =>
            Object.prototype.hasOwnProperty.call(right, key) && deepEqual(left[key], right[key]),
    );
}
