/** Which way the page reaches the core. */
export type BridgeKind = 'window' | 'http';

/** Services of the platform the page uses directly, by their operation names. */
export type PlatformOp = 'save_dialog' | 'open_url' | 'secret_get' | 'secret_set' | 'secret_delete';

export type EventHandler = (payload: unknown) => void;

export interface SaveDialogFilter {
    name: string;
    extensions: string[];
}

export interface SaveDialogOptions {
    /** Suggested file name (or full path). */
    defaultPath?: string;
    filters?: SaveDialogFilter[];
}

/**
 * One way of talking to the core. Exactly one is chosen when the page starts;
 * everything else in the page goes through the functions of `bridge/index.ts`.
 */
export interface Transport {
    readonly kind: BridgeKind;
    /** Settles once the transport is usable (or can never be). */
    readonly ready: Promise<void>;
    /** Runs a core command; resolves with its JSON result, rejects with its error text. */
    invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
    /** Runs a platform service; same result and error conventions as `invoke`. */
    platform(op: PlatformOp, args: Record<string, unknown>): Promise<unknown>;
    /** Delivers the payloads of one core event until the returned function is called. */
    subscribe(event: string, handler: EventHandler): () => void;
    /** The desktop window: whether closing it must ask the page first (unapplied changes). */
    holdClose?(held: boolean): void;
    /** The desktop window: close it (after the page asked and the user agreed). */
    closeWindow?(): void;
}

/**
 * The object the core registers as "core" on its QWebChannel. As with every
 * QWebChannel method, the last argument is a callback that receives the return value.
 */
export interface CoreObject {
    invoke(name: string, argsJson: string, callback: (envelopeJson: unknown) => void): void;
    /** A call whose byte arguments `lengthsJson` names the core reads from `window.ostrelOutgoing`. */
    invokeWithBytes(
        name: string,
        argsJson: string,
        ticket: number,
        lengthsJson: string,
        callback: (envelopeJson: unknown) => void,
    ): void;
    platform(op: string, argsJson: string, callback: (envelopeJson: unknown) => void): void;
    event: {
        connect(handler: (name: string, payloadJson: string) => void): void;
    };
    holdClose(held: boolean): void;
    closeWindow(): void;
}

declare global {
    interface Window {
        /** Set by the core's bootstrap script in the desktop window, before the page runs. */
        ostrelCore?: Promise<CoreObject>;
    }
}
