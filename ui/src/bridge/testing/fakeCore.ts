import type { CoreObject } from '../types';

export interface CoreCall {
    method: 'invoke' | 'platform';
    name: string;
    argsJson: string;
}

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

    constructor(private readonly respond: Responder) {}

    invoke(name: string, argsJson: string, callback: (envelopeJson: unknown) => void): void {
        this.answer({ method: 'invoke', name, argsJson }, callback);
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
