/** JSON values as they arrive from the device: objects are checked before use. */
export type JsonObject = Record<string, unknown>;

export function isJsonObject(value: unknown): value is JsonObject {
    return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The object itself, or a fresh empty one for anything that is not an object. */
export function asObject(value: unknown): JsonObject {
    return isJsonObject(value) ? value : {};
}

/** A finite number, or null for anything else (strings are not converted). */
export function asNumber(value: unknown): number | null {
    return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

/** A text, or null for anything else. */
export function asText(value: unknown): string | null {
    return typeof value === 'string' ? value : null;
}

/** A device flag or boolean: true for `true` and any number other than 0. */
export function asFlag(value: unknown): boolean {
    if (typeof value === 'boolean') {
        return value;
    }
    return typeof value === 'number' && value !== 0;
}

/** A deep copy of a JSON value (what a configuration holds: no dates, no functions). */
export function cloneJson<T>(value: T): T {
    if (value === undefined) {
        return value;
    }
    return JSON.parse(JSON.stringify(value)) as T;
}
