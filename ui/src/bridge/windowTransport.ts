import { unwrapEnvelope } from './envelope';
import { ListenerRegistry } from './listeners';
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
        method(JSON.stringify(args), (envelopeJson) => {
            try {
                resolve(unwrapEnvelope(envelopeJson));
            } catch (error) {
                reject(error instanceof Error ? error : new Error(String(error)));
            }
        });
    });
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
            return call((json, cb) => {
                object.invoke(command, json, cb);
            }, args);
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
    };
}
