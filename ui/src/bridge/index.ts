/**
 * The one way the page reaches the core. Pages call these functions and never
 * learn which transport carries them: the desktop window's QWebChannel or, in
 * serve mode, HTTP on the loopback address.
 */
import { createHttpTransport, tokenFromLocation } from './httpTransport';
import type { BridgeKind, SaveDialogOptions, Transport } from './types';
import { createWindowTransport } from './windowTransport';

export type { BridgeKind, SaveDialogFilter, SaveDialogOptions } from './types';

/** Picks the transport for this page: the window's channel if the core set one up. */
export function selectTransport(win: Window): Transport {
    if (win.ostrelCore !== undefined) {
        return createWindowTransport(win.ostrelCore);
    }
    return createHttpTransport(tokenFromLocation(win.location));
}

let chosen: Transport | null = null;

/** Chosen once, on first use (the page's start), and kept for the page's life. */
function transport(): Transport {
    chosen ??= selectTransport(window);
    return chosen;
}

function nullableString(value: unknown, what: string): string | null {
    if (value === null || typeof value === 'string') {
        return value;
    }
    throw new Error(`Respuesta no válida del núcleo para ${what}`);
}

/** Runs a core command. Rejects with an Error whose message is the core's error text. */
export async function invoke<T = unknown>(
    command: string,
    args?: Record<string, unknown>,
): Promise<T> {
    return (await transport().invoke(command, args ?? {})) as T;
}

/** Delivers each payload of a core event to `handler`; returns the unsubscribe function. */
// T is the caller's statement of the payload's type; nothing checks it at run time.
// eslint-disable-next-line @typescript-eslint/no-unnecessary-type-parameters
export function listen<T = unknown>(event: string, handler: (payload: T) => void): () => void {
    return transport().subscribe(event, (payload) => {
        handler(payload as T);
    });
}

/** Asks the user where to save a file: the chosen absolute path, or null on cancel. */
export async function saveDialog(options: SaveDialogOptions): Promise<string | null> {
    const args: Record<string, unknown> = {
        defaultPath: options.defaultPath ?? '',
        filters: options.filters ?? [],
    };
    return nullableString(await transport().platform('save_dialog', args), 'save_dialog');
}

/** Opens a URL in the user's browser; does not wait for the page to load. */
export async function openUrl(url: string): Promise<void> {
    await transport().platform('open_url', { url });
}

/**
 * The operating system's credential store, through the core. Each call rejects
 * with the core's error text when the platform has no store.
 */
export const secrets = {
    async get(key: string): Promise<string | null> {
        return nullableString(await transport().platform('secret_get', { key }), 'secret_get');
    },
    async set(key: string, secret: string): Promise<void> {
        await transport().platform('secret_set', { key, secret });
    },
    async delete(key: string): Promise<void> {
        await transport().platform('secret_delete', { key });
    },
};

/**
 * In the desktop window: while `held`, closing the window sends "window_close_requested" to
 * the page instead of closing. Elsewhere nothing.
 */
export function holdWindowClose(held: boolean): void {
    transport().holdClose?.(held);
}

/** In the desktop window: closes it. Elsewhere nothing. */
export function closeWindow(): void {
    transport().closeWindow?.();
}

export function bridgeKind(): BridgeKind {
    return transport().kind;
}

/** Resolves once the transport is up; rejects if it can never be. */
export function whenReady(): Promise<void> {
    return transport().ready;
}
