import { argumentsBody, argumentsJson } from './argumentsText';
import { INVALID_ANSWER, unwrapEnvelope } from './envelope';
import { ListenerRegistry } from './listeners';
import { askSavePath } from './saveDialog';
import type { SaveDialogFilter, SaveDialogOptions, Transport } from './types';

export const MISSING_TOKEN =
    'Falta el token de acceso: abra la dirección completa que muestra el núcleo al arrancar';

/** The serve-mode token from the page's query string (`?token=...`), or null. */
export function tokenFromSearch(search: string): string | null {
    const token = new URLSearchParams(search).get('token');
    return token === null || token === '' ? null : token;
}

/**
 * The serve-mode token: the core serves the page under it, at http://127.0.0.1:PORT/TOKEN/
 * (a path, never a cookie, so no other server on this computer ever receives it). A page
 * opened with `?token=...` (a development server) takes it from the query instead.
 */
export function tokenFromLocation(location: Pick<Location, 'pathname' | 'search'>): string | null {
    const first = location.pathname.split('/')[1] ?? '';
    if (/^[0-9a-f]{32,}$/.test(first)) {
        return first;
    }
    return tokenFromSearch(location.search);
}

function isRecord(value: unknown): value is Record<string, unknown> {
    return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function saveDialogOptions(args: Record<string, unknown>): SaveDialogOptions {
    const options: SaveDialogOptions = {};
    if (typeof args.defaultPath === 'string') {
        options.defaultPath = args.defaultPath;
    }
    if (Array.isArray(args.filters)) {
        options.filters = args.filters as SaveDialogFilter[];
    }
    return options;
}

/**
 * Serve mode: a normal browser on the same machine as the core, which serves this
 * page at http://127.0.0.1:PORT/TOKEN/. Commands and the secret store are
 * POST requests with the token as bearer; events come on one shared EventSource.
 * The token lives only in this closure.
 */
export function createHttpTransport(token: string | null): Transport {
    async function post(path: string, args: Record<string, unknown>): Promise<unknown> {
        if (token === null) {
            throw new Error(MISSING_TOKEN);
        }
        // Byte arguments are written straight into the body's bytes.
        const body: BodyInit = argumentsBody(args) ?? argumentsJson(args);
        let response: Response;
        try {
            response = await fetch(path, {
                method: 'POST',
                headers: {
                    Authorization: `Bearer ${token}`,
                    'Content-Type': 'application/json',
                },
                body,
                cache: 'no-store',
                credentials: 'omit',
            });
        } catch (error) {
            const detail = error instanceof Error ? error.message : String(error);
            throw new Error(`No se pudo contactar con el núcleo (${detail})`);
        }
        if (response.status !== 200) {
            throw new Error(`HTTP ${String(response.status)}`);
        }
        const text = await response.text();
        let envelope: unknown;
        try {
            envelope = JSON.parse(text);
        } catch {
            throw new Error(`${INVALID_ANSWER} (no es JSON)`);
        }
        return unwrapEnvelope(envelope);
    }

    let stream: EventSource | null = null;
    const listeners = new ListenerRegistry(
        () => {
            if (token === null) {
                return;
            }
            stream = new EventSource(`/api/events?token=${encodeURIComponent(token)}`);
            stream.onmessage = (message: MessageEvent<unknown>) => {
                let data: unknown;
                try {
                    data = typeof message.data === 'string' ? JSON.parse(message.data) : null;
                } catch {
                    data = null;
                }
                if (!isRecord(data) || typeof data.event !== 'string') {
                    console.error('Evento del núcleo con datos no válidos');
                    return;
                }
                listeners.dispatch(data.event, data.payload ?? null);
            };
        },
        () => {
            stream?.close();
            stream = null;
        },
    );

    const ready = token === null ? Promise.reject(new Error(MISSING_TOKEN)) : Promise.resolve();
    // Marks the rejection as seen; whoever awaits `ready` still gets it.
    ready.catch(() => undefined);

    return {
        kind: 'http',
        ready,
        invoke(command, args) {
            return post(`/api/invoke/${encodeURIComponent(command)}`, args);
        },
        async platform(op, args) {
            switch (op) {
                case 'open_url':
                    window.open(String(args.url), '_blank', 'noopener');
                    return null;
                case 'save_dialog':
                    // The core knows this machine's downloads or home folder.
                    return askSavePath(saveDialogOptions(args), document, async () => {
                        const folder = await post('/api/platform/save_folder', {});
                        return typeof folder === 'string' ? folder : '';
                    });
                case 'secret_get':
                case 'secret_set':
                case 'secret_delete':
                    // The credential store belongs to the core's machine.
                    return post(`/api/platform/${op}`, args);
                default:
                    throw new Error(`Servicio de la plataforma desconocido: ${String(op)}`);
            }
        },
        subscribe(event, handler) {
            return listeners.add(event, handler);
        },
    };
}
