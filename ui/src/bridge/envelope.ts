/**
 * Every answer of the core, in the window and over HTTP, is one JSON envelope:
 * `{"ok": true, "result": <json>}` or `{"ok": false, "error": "<text>"}`.
 */

export const INVALID_ANSWER = 'Respuesta no válida del núcleo';

function isRecord(value: unknown): value is Record<string, unknown> {
    return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * Returns the result of an envelope, or throws an Error whose message is exactly
 * the core's error text. Accepts the envelope as JSON text or already parsed.
 */
export function unwrapEnvelope(envelope: unknown): unknown {
    let value = envelope;
    if (typeof value === 'string') {
        try {
            value = JSON.parse(value) as unknown;
        } catch {
            throw new Error(`${INVALID_ANSWER} (no es JSON)`);
        }
    }
    if (!isRecord(value) || typeof value.ok !== 'boolean') {
        throw new Error(INVALID_ANSWER);
    }
    if (value.ok) {
        return value.result ?? null;
    }
    const error = value.error;
    throw new Error(typeof error === 'string' ? error : `${INVALID_ANSWER} (error sin texto)`);
}
