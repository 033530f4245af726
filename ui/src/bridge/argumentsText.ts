/**
 * A command's arguments as the JSON text the core reads. A byte argument travels as the array
 * of its numbers, the way the core's command table types it; the page may hold it as a
 * `Uint8Array` or as a list of numbers.
 */

/** Lists of bytes at least this long are written, or sent, as bytes rather than as JSON values. */
export const BYTE_LIST_MIN = 64 * 1024;

/** Typed arrays anywhere in the value become plain arrays of numbers. */
function bytesAsLists(_key: string, value: unknown): unknown {
    return value instanceof Uint8Array ? Array.from(value) : value;
}

/** The arguments as JSON text; a `Uint8Array` at any depth is written as its numbers. */
export function argumentsJson(args: Record<string, unknown>): string {
    return JSON.stringify(args, bytesAsLists);
}

function isByte(v: unknown): v is number {
    return typeof v === 'number' && Number.isInteger(v) && v >= 0 && v <= 255;
}

/**
 * The bytes of a value that is a byte argument: a `Uint8Array`, or a list of at least
 * `BYTE_LIST_MIN` integers 0 to 255 (copied into one). Null for anything else. The core reads
 * both alike: a JSON array of such integers becomes bytes there too.
 */
export function asBytes(value: unknown): Uint8Array | null {
    if (value instanceof Uint8Array) {
        return value;
    }
    if (!Array.isArray(value) || value.length < BYTE_LIST_MIN) {
        return null;
    }
    const list: readonly unknown[] = value;
    const bytes = new Uint8Array(list.length);
    for (let i = 0; i < list.length; i++) {
        const v = list[i];
        if (!isByte(v)) {
            return null;
        }
        bytes[i] = v;
    }
    return bytes;
}

/** Writes the numbers of `bytes`, comma-separated, into `out` from `at`; returns the new end. */
function writeNumbers(bytes: Uint8Array, out: Uint8Array, at: number): number {
    let i = at;
    for (const v of bytes) {
        if (v >= 100) {
            out[i++] = 48 + Math.floor(v / 100);
            out[i++] = 48 + (Math.floor(v / 10) % 10);
        } else if (v >= 10) {
            out[i++] = 48 + Math.floor(v / 10);
        }
        out[i++] = 48 + (v % 10);
        out[i++] = 44; // ,
    }
    return bytes.length > 0 ? i - 1 : i; // no comma after the last
}

/**
 * The arguments as UTF-8 JSON text when one of them is a byte argument (`asBytes`), written
 * in one pass into one buffer of the right size: a firmware image of megabytes costs one loop
 * over its bytes, not a string of tens of millions of characters. The text is exactly
 * `argumentsJson(args)`. Null when no argument is bytes.
 */
export function argumentsBody(args: Record<string, unknown>): Uint8Array<ArrayBuffer> | null {
    // Without bytes nothing is written here: a long text would be written twice.
    const members = Object.entries(args).map(([key, value]) => ({
        key,
        value,
        bytes: asBytes(value),
    }));
    if (!members.some((m) => m.bytes !== null)) {
        return null;
    }
    const encoder = new TextEncoder();
    // Each member's text before its bytes (all of it for a member that is not bytes).
    const parts: { head: Uint8Array; bytes: Uint8Array | null }[] = [];
    let size = 2;
    for (const { key, value, bytes } of members) {
        if (bytes !== null) {
            const head = encoder.encode(`${JSON.stringify(key)}:[`);
            parts.push({ head, bytes });
            // At most three digits and a comma per byte, and the closing bracket.
            size += head.length + bytes.length * 4 + 1;
        } else {
            // What JSON.stringify writes for this member, if anything ({"k":v} less its braces).
            const member = JSON.stringify({ [key]: value }, bytesAsLists);
            if (member === '{}') {
                continue;
            }
            const head = encoder.encode(member.slice(1, -1));
            parts.push({ head, bytes: null });
            size += head.length;
        }
        size += 1;
    }
    const out = new Uint8Array(size);
    let at = 0;
    out[at++] = 0x7b; // {
    parts.forEach(({ head, bytes }, index) => {
        if (index > 0) out[at++] = 0x2c; // ,
        out.set(head, at);
        at += head.length;
        if (bytes !== null) {
            at = writeNumbers(bytes, out, at);
            out[at++] = 0x5d; // ]
        }
    });
    out[at++] = 0x7d; // }
    return out.subarray(0, at);
}
