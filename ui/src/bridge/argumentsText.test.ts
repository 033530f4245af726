import { describe, expect, it } from 'vitest';
import { argumentsBody, argumentsJson, asBytes, BYTE_LIST_MIN } from './argumentsText';

const decode = (bytes: Uint8Array): string => new TextDecoder().decode(bytes);

function image(length: number): Uint8Array {
    const bytes = new Uint8Array(length);
    for (let i = 0; i < length; i++) bytes[i] = (i * 7) & 255;
    return bytes;
}

describe('argumentsJson', () => {
    it('writes typed arrays at any depth as lists of numbers', () => {
        const text = argumentsJson({
            a: new Uint8Array([0, 9, 10, 99, 100, 255]),
            b: { c: [new Uint8Array([1])] },
        });
        expect(text).toBe('{"a":[0,9,10,99,100,255],"b":{"c":[[1]]}}');
    });
});

describe('asBytes', () => {
    it.each([
        ['a Uint8Array of any length', new Uint8Array([1, 2]), [1, 2]],
        ['a long list of bytes', Array.from({ length: BYTE_LIST_MIN }, (_, i) => i & 255), null],
    ])('takes %s', (_what, value, expected) => {
        const bytes = asBytes(value);
        expect(bytes).not.toBeNull();
        expect(Array.from(bytes ?? [])).toEqual(expected ?? value);
    });

    it.each([
        ['a short list', [1, 2, 3]],
        ['a long list with 256', [...Array.from({ length: BYTE_LIST_MIN }, () => 1), 256]],
        ['a long list with -1', [-1, ...Array.from({ length: BYTE_LIST_MIN }, () => 1)]],
        ['a long list with 1.5', [...Array.from({ length: BYTE_LIST_MIN }, () => 1), 1.5]],
        ['a long list with a text', [...Array.from({ length: BYTE_LIST_MIN }, () => 1), '1']],
        [
            'a long list with a hole',
            Object.assign(
                Array.from({ length: BYTE_LIST_MIN }, () => 1),
                { 5: undefined },
            ),
        ],
        ['a string', 'x'.repeat(BYTE_LIST_MIN)],
        ['an object', { length: BYTE_LIST_MIN }],
    ])('leaves %s alone', (_what, value) => {
        expect(asBytes(value)).toBeNull();
    });
});

describe('argumentsBody', () => {
    const long = Array.from({ length: BYTE_LIST_MIN + 3 }, (_, i) => (i * 13) & 255);
    it.each([
        [
            'a Uint8Array between other members',
            { host: 'h', fileBytes: image(1000), fileName: 'x.bin' },
        ],
        ['only bytes', { fileBytes: image(3) }],
        ['an empty Uint8Array', { fileBytes: new Uint8Array(0), n: 1 }],
        ['a long list of bytes', { token: 't', fileBytes: long }],
        ['a long list that is not bytes', { fileBytes: image(5), other: [...long, 300] }],
        ['members JSON leaves out', { a: undefined, b: () => 1, fileBytes: image(2), c: null }],
        ['texts that need escapes and UTF-8', { 'ñ "k"': 'a\\"\n€😀', fileBytes: image(4) }],
        ['nested typed arrays', { fileBytes: image(2), deep: { x: new Uint8Array([5, 6]) } }],
        ['keys that look like numbers', { 10: 'ten', 2: 'two', fileBytes: image(2) }],
    ])('writes exactly the JSON text of %s', (_what, args: Record<string, unknown>) => {
        const body = argumentsBody(args);
        expect(body).not.toBeNull();
        expect(decode(body ?? new Uint8Array())).toBe(argumentsJson(args));
    });

    it('is null when no argument is bytes', () => {
        expect(argumentsBody({ host: 'h', list: [1, 2, 3] })).toBeNull();
    });
});
