import type { CoreObject } from '../types';

export interface CoreCall {
    method: 'invoke' | 'invokeWithBytes' | 'platform';
    name: string;
    argsJson: string;
    /** invokeWithBytes: the byte arguments, read from the page as the core reads them. */
    bytes?: Record<string, Uint8Array>;
}

/** The part size the fake reads byte arguments in (the core reads megabytes at a time). */
const READ_PART = 1000;

type Responder = (call: CoreCall) => unknown;

/**
 * Stands in for the QWebChannel object "core": records each call and answers
 * through the callback asynchronously, as QWebChannel does.
 */
export class FakeCore implements CoreObject {
    readonly calls: CoreCall[] = [];
    readonly signalHandlers: ((name: string, payloadJson: string) => void)[] = [];
    readonly event = {
        connect: (handler: (name: string, payloadJson: string) => void): void => {
            this.signalHandlers.push(handler);
        },
    };

    /** Each `holdClose` the page sent, in order; and how often it closed the window. */
    readonly holds: boolean[] = [];
    closes = 0;

    constructor(private readonly respond: Responder) {}

    holdClose(held: boolean): void {
        this.holds.push(held);
    }

    closeWindow(): void {
        this.closes += 1;
    }

    invoke(name: string, argsJson: string, callback: (envelopeJson: unknown) => void): void {
        this.answer({ method: 'invoke', name, argsJson }, callback);
    }

    invokeWithBytes(
        name: string,
        argsJson: string,
        ticket: number,
        lengthsJson: string,
        callback: (envelopeJson: unknown) => void,
    ): void {
        const lengths = JSON.parse(lengthsJson) as Record<string, number>;
        const bytes: Record<string, Uint8Array> = {};
        for (const [key, length] of Object.entries(lengths)) {
            const whole = new Uint8Array(length);
            for (let at = 0; at < length; at += READ_PART) {
                const count = Math.min(READ_PART, length - at);
                const part = window.ostrelOutgoing?.read(ticket, key, at, count);
                if (!part) throw new Error(`no bytes of ${key} at ${String(at)}`);
                whole.set(part, at);
            }
            bytes[key] = whole;
        }
        this.answer({ method: 'invokeWithBytes', name, argsJson, bytes }, callback);
    }

    platform(op: string, argsJson: string, callback: (envelopeJson: unknown) => void): void {
        this.answer({ method: 'platform', name: op, argsJson }, callback);
    }

    /** Emits the core's event signal as the C++ side would. */
    emit(name: string, payload: unknown): void {
        for (const handler of this.signalHandlers) {
            handler(name, JSON.stringify(payload));
        }
    }

    private answer(call: CoreCall, callback: (envelopeJson: unknown) => void): void {
        this.calls.push(call);
        const reply = this.respond(call);
        setTimeout(() => {
            callback(reply);
        }, 0);
    }
}

export function okEnvelope(result: unknown): string {
    return JSON.stringify({ ok: true, result });
}

export function errorEnvelope(error: string): string {
    return JSON.stringify({ ok: false, error });
}
