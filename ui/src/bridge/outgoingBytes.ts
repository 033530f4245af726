/**
 * Large byte arguments on their way to the core in the desktop window. The channel carries a
 * call's text; the bytes stay here under a ticket, and the core reads them from the page in
 * parts, as binary values of its own scripts (`window.ostrelOutgoing.read`), until the call
 * has answered.
 */

export interface OutgoingBytes {
    /** Keeps the arguments until released; returns their ticket. */
    put(parts: Record<string, Uint8Array>): number;
    /** `length` bytes of argument `name` from `offset`, or null if there are none such. */
    read(ticket: number, name: string, offset: number, length: number): Uint8Array | null;
    release(ticket: number): void;
}

function createOutgoing(): OutgoingBytes {
    const held = new Map<number, Record<string, Uint8Array>>();
    let last = 0;
    return {
        put(parts) {
            last += 1;
            held.set(last, parts);
            return last;
        },
        read(ticket, name, offset, length) {
            const bytes = held.get(ticket)?.[name];
            if (bytes === undefined || offset < 0 || length < 0 || offset + length > bytes.length) {
                return null;
            }
            return bytes.subarray(offset, offset + length);
        },
        release(ticket) {
            held.delete(ticket);
        },
    };
}

/** The page's one store, where the core's scripts find it. */
export function outgoingBytes(win: Window): OutgoingBytes {
    win.ostrelOutgoing ??= createOutgoing();
    return win.ostrelOutgoing;
}

declare global {
    interface Window {
        /** Byte arguments that the core reads from the page (desktop window only). */
        ostrelOutgoing?: OutgoingBytes;
    }
}
