import { describe, expect, it } from 'vitest';
import { INVALID_ANSWER, unwrapEnvelope } from './envelope';

describe('unwrapEnvelope', () => {
    it.each([
        ['an object result', '{"ok":true,"result":{"a":1,"b":[2,3]}}', { a: 1, b: [2, 3] }],
        ['a string result', '{"ok":true,"result":"tok-123"}', 'tok-123'],
        ['a null result', '{"ok":true,"result":null}', null],
        ['a missing result', '{"ok":true}', null],
        ['a zero result', '{"ok":true,"result":0}', 0],
        ['an already parsed envelope', { ok: true, result: [1, 2] }, [1, 2]],
    ])('returns %s', (_label, envelope, expected) => {
        expect(unwrapEnvelope(envelope)).toEqual(expected);
    });

    it('throws the core error text unchanged', () => {
        const text = 'Error de conexión: "192.168.4.1" no responde (tiempo agotado)';
        expect(() => unwrapEnvelope(JSON.stringify({ ok: false, error: text }))).toThrowError(
            new Error(text),
        );
    });

    it.each([
        ['text that is not JSON', 'not json', `${INVALID_ANSWER} (no es JSON)`],
        ['an envelope without ok', '{"result":1}', INVALID_ANSWER],
        ['ok that is not a boolean', '{"ok":"true","result":1}', INVALID_ANSWER],
        ['a JSON array', '[true]', INVALID_ANSWER],
        ['an error without text', '{"ok":false,"error":42}', `${INVALID_ANSWER} (error sin texto)`],
        ['undefined', undefined, INVALID_ANSWER],
    ])('rejects %s', (_label, envelope, message) => {
        expect(() => unwrapEnvelope(envelope)).toThrowError(new Error(message));
    });
});
