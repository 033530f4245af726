import { argumentsJson, asBytes, BYTE_LIST_MIN } from './argumentsText';
import { unwrapEnvelope } from './envelope';
import { ListenerRegistry } from './listeners';
import { outgoingBytes } from './outgoingBytes';
import type { CoreObject, PlatformOp, Transport } from './types';

function connectError(error: unknown): Error {
    const detail = error instanceof Error ? error.message : String(error);
    return new Error(`No se pudo conectar con el núcleo: ${detail}`);
}

function call(
    method: (argsJson: string, callback: (envelopeJson: unknown) => void) => void,
    args: Record<string, unknown>,
): Promise<unknown> {
    return new Promise((resolve, reject) => {
        // JSON.stringify may throw (a cycle, a BigInt): that becomes the rejection.
        method(argumentsJson(args), (envelopeJson) => {
            try {
                resolve(unwrapEnvelope(envelopeJson));
            } catch (error) {
                reject(error instanceof Error ? error : new Error(String(error)));
            }
        });
    });
}

/** The byte arguments (`asBytes`) of at least `BYTE_LIST_MIN` bytes, taken out of `args`; null when there are none. */
function apartBytes(
    args: Record<string, unknown>,
): { rest: Record<string, unknown>; apart: Record<string, Uint8Array> } | null {
    let apart: Record<string, Uint8Array> | null = null;
    const rest: Record<string, unknown> = {};
    for (const [key, value] of Object.entries(args)) {
        const bytes = asBytes(value);
        if (bytes !== null && bytes.length >= BYTE_LIST_MIN) {
            apart ??= {};
            apart[key] = bytes;
        } else {
            rest[key] = value;
        }
    }
    return apart === null ? null : { rest, apart };
}

/**
 * The desktop window: the core's QWebChannel object, which the core's bootstrap
 * script offers as `window.ostrelCore` before the page runs.
 */
export function createWindowTransport(corePromise: Promise<CoreObject>): Transport {
    const core: Promise<CoreObject> = corePromise.catch((error: unknown) => {
        throw connectError(error);
    });
    // Avoid an unhandled-rejection report for a failure nobody asked about yet.
    core.catch(() => undefined);

    let signalConnected = false;
    const listeners = new ListenerRegistry(() => {
        // The signal is connected once, when the first handler arrives, and stays
        // connected; events without handlers are simply dropped by the registry.
        if (signalConnected) {
            return;
        }
        signalConnected = true;
        core.then(
            (object) => {
                object.event.connect((name, payloadJson) => {
                    let payload: unknown;
                    try {
                        payload = JSON.parse(payloadJson);
                    } catch {
                        console.error(`Evento "${name}" del núcleo con datos no válidos`);
                        return;
                    }
                    listeners.dispatch(name, payload);
                });
            },
            () => undefined,
        );
    });

    return {
        kind: 'window',
        ready: core.then(() => undefined),
        async invoke(command, args) {
            const object = await core;
            const split = apartBytes(args);
            if (split === null) {
                return call((json, cb) => {
                    object.invoke(command, json, cb);
                }, args);
            }
            // The channel would carry the bytes as text of about four characters each.
            const outgoing = outgoingBytes(window);
            const ticket = outgoing.put(split.apart);
            const lengths: Record<string, number> = {};
            for (const [key, bytes] of Object.entries(split.apart)) {
                lengths[key] = bytes.length;
            }
            try {
                return await call((json, cb) => {
                    object.invokeWithBytes(command, json, ticket, JSON.stringify(lengths), cb);
                }, split.rest);
            } finally {
                outgoing.release(ticket);
            }
        },
        async platform(op: PlatformOp, args) {
            const object = await core;
            return call((json, cb) => {
                object.platform(op, json, cb);
            }, args);
        },
        subscribe(event, handler) {
            return listeners.add(event, handler);
        },
        holdClose(held) {
            void core.then(
                (object) => {
                    object.holdClose(held);
                },
                () => undefined,
            );
        },
        closeWindow() {
            void core.then(
                (object) => {
                    object.closeWindow();
                },
                () => undefined,
            );
        },
    };
}
