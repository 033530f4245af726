/**
 * A stand-in for `src/bridge` in tests of the shell and pages: the core's answers
 * come from a table the test sets, every call is recorded, and the credential
 * store is an in-memory map (or fails, to test the page without one).
 */
import { vi } from 'vitest';

/** A result, an Error to fail with, or a function of the arguments. */
export type Answer = unknown;

export interface FakeBridgeState {
    answers: Record<string, Answer>;
    calls: { command: string; args: Record<string, unknown> }[];
    secrets: Map<string, string>;
    secretsFail: boolean;
    listeners: Map<string, Set<(payload: unknown) => void>>;
    opened: string[];
    /** What the page told the window about holding its close, in order. */
    closeHolds: boolean[];
    windowCloses: number;
}

export const bridgeState: FakeBridgeState = {
    answers: {},
    calls: [],
    secrets: new Map(),
    secretsFail: false,
    listeners: new Map(),
    opened: [],
    closeHolds: [],
    windowCloses: 0,
};

export function resetBridge(): void {
    bridgeState.answers = {};
    bridgeState.calls = [];
    bridgeState.secrets = new Map();
    bridgeState.secretsFail = false;
    bridgeState.listeners = new Map();
    bridgeState.opened = [];
    bridgeState.closeHolds = [];
    bridgeState.windowCloses = 0;
}

export function commandsCalled(): string[] {
    return bridgeState.calls.map((call) => call.command);
}

/** Emits a core event to the page's listeners. */
export function emitEvent(name: string, payload: unknown): void {
    for (const handler of bridgeState.listeners.get(name) ?? []) {
        handler(payload);
    }
}

function noStore(): Promise<never> {
    return Promise.reject(new Error('No hay almacén de credenciales'));
}

/** The module that replaces `src/bridge` (pass to vi.mock). */
export const fakeBridgeModule = {
    invoke: vi.fn((command: string, args: Record<string, unknown> = {}): Promise<unknown> => {
        bridgeState.calls.push({ command, args });
        const answer = bridgeState.answers[command];
        if (answer instanceof Error) {
            return Promise.reject(answer);
        }
        if (typeof answer === 'function') {
            try {
                return Promise.resolve((answer as (a: Record<string, unknown>) => unknown)(args));
            } catch (failure: unknown) {
                return Promise.reject(
                    failure instanceof Error ? failure : new Error(String(failure)),
                );
            }
        }
        return Promise.resolve(answer ?? null);
    }),
    listen: vi.fn((event: string, handler: (payload: unknown) => void) => {
        const set = bridgeState.listeners.get(event) ?? new Set();
        set.add(handler);
        bridgeState.listeners.set(event, set);
        return () => {
            set.delete(handler);
        };
    }),
    openUrl: vi.fn((url: string) => {
        bridgeState.opened.push(url);
        return Promise.resolve();
    }),
    saveDialog: vi.fn((): Promise<string | null> => Promise.resolve(null)),
    holdWindowClose: vi.fn((held: boolean) => {
        bridgeState.closeHolds.push(held);
    }),
    closeWindow: vi.fn(() => {
        bridgeState.windowCloses += 1;
    }),
    whenReady: vi.fn(() => Promise.resolve()),
    bridgeKind: vi.fn(() => 'http'),
    secrets: {
        get: vi.fn((key: string) =>
            bridgeState.secretsFail
                ? noStore()
                : Promise.resolve(bridgeState.secrets.get(key) ?? null),
        ),
        set: vi.fn((key: string, secret: string) => {
            if (bridgeState.secretsFail) return noStore();
            bridgeState.secrets.set(key, secret);
            return Promise.resolve();
        }),
        delete: vi.fn((key: string) => {
            if (bridgeState.secretsFail) return noStore();
            bridgeState.secrets.delete(key);
            return Promise.resolve();
        }),
    },
};
