import { describe, expect, it } from 'vitest';
import {
    decodeCalendarVariable,
    decodeLocalEvent,
    encodeLocalEvent,
    fromBase64,
    readCalendarVariables,
    recurrenceText,
    secondsOfLocalDate,
    secondsOfLocalDateTime,
    toBase64,
    valueProblem,
    valueText,
    type LocalEvent,
    type ValueType,
} from './calendarRecords';

function hex(base64: string): string {
    return [...(fromBase64(base64) ?? [])].map((b) => b.toString(16).padStart(2, '0')).join(' ');
}

function variableRecord(address: number, varType: number, name: string, length = 1): string {
    const bytes = new Uint8Array(26);
    bytes[0] = address & 0xff;
    bytes[1] = address >> 8;
    bytes[2] = varType;
    bytes[3] = length;
    bytes.set(new TextEncoder().encode(name).subarray(0, 17), 8);
    return toBase64(bytes);
}

const event: LocalEvent = {
    tsStart: 1767268800, // 2026-01-01 12:00 UTC
    tsEnd: 1767276000,
    address: 12,
    value: 21.5,
    recurrenceEnd: 0,
    periodDays: 0,
};

const typeIs = (type: ValueType | null) => (): ValueType | null => type;

describe('local event records', () => {
    it('stores 21.5 as the single-precision bits at offset 10 for a float variable', () => {
        const record = encodeLocalEvent(event, 'float');
        expect(hex(record)).toBe(
            // start, end, address 12, 21.5 = 0x41AC0000, no end, single
            'c0 61 56 69 e0 7d 56 69 0c 00 00 00 ac 41 00 00 00 00 00 00',
        );
        expect(decodeLocalEvent(record, typeIs('float'))).toEqual({ ok: true, event });
    });

    it('stores -5 as FB FF FF FF for an int variable and reads it back as -5', () => {
        const record = encodeLocalEvent({ ...event, value: -5 }, 'int');
        expect(hex(record).split(' ').slice(10, 14).join(' ')).toBe('fb ff ff ff');
        const decoded = decodeLocalEvent(record, typeIs('int'));
        expect(decoded.ok && decoded.event.value).toBe(-5);
    });

    it.each([
        // type, stored word (hex, little-endian), value read
        ['int', 'fbffffff', -5],
        // A 16-bit variable is the low half of the word, whatever the high half holds.
        ['int', 'ffff0000', -1],
        ['int', 'fbff0000', -5],
        ['int', '409c0000', -25536],
        ['uint', 'fbff0000', 65531],
        ['uint', 'fbffffff', 65531],
        ['uint', 'ffff0000', 65535],
        ['long', 'fbffffff', -5],
        ['ulong', 'fbffffff', 4294967291],
        [null, 'fbffffff', 4294967291],
    ] as const)('reads the word %s %s as %s', (type, word, value) => {
        const bytes = fromBase64(encodeLocalEvent(event, 'long')) ?? new Uint8Array();
        bytes.set(word.match(/../g)?.map((h) => parseInt(h, 16)) ?? [], 10);
        const decoded = decodeLocalEvent(toBase64(bytes), typeIs(type));
        expect(decoded).toEqual({ ok: true, event: { ...event, value } });
    });

    it('keeps recurrence fields and a signed address', () => {
        const repeating = {
            ...event,
            address: -2,
            value: 7,
            periodDays: 7,
            recurrenceEnd: 1769904000,
        };
        expect(decodeLocalEvent(encodeLocalEvent(repeating, 'long'), typeIs('long'))).toEqual({
            ok: true,
            event: repeating,
        });
    });

    it.each([
        ['not base64', 'ñ!', 'no es base64'],
        ['19 bytes', toBase64(new Uint8Array(19)), '19 bytes en lugar de 20'],
        ['21 bytes', toBase64(new Uint8Array(21)), '21 bytes en lugar de 20'],
        ['a number', 5, 'no es base64'],
    ])('marks a record that is %s as damaged', (_what, record, reason) => {
        expect(decodeLocalEvent(record, typeIs('int'))).toEqual({ ok: false, reason });
    });

    it.each([
        ['an end not after the start', { tsEnd: event.tsStart }, 'long'],
        ['a repetition end on a single event', { recurrenceEnd: 1769904000 }, 'long'],
    ] as const)('marks %s as damaged', (_what, change, type) => {
        const record = encodeLocalEvent({ ...event, ...change }, 'long');
        expect(decodeLocalEvent(record, typeIs(type)).ok).toBe(false);
    });

    it('marks a float that is not a number as damaged', () => {
        const bytes = fromBase64(encodeLocalEvent(event, 'float')) ?? new Uint8Array();
        bytes.set([0x00, 0x00, 0xc0, 0x7f], 10); // NaN
        expect(decodeLocalEvent(toBase64(bytes), typeIs('float')).ok).toBe(false);
    });
});

describe('calendar variable records', () => {
    it('reads address, type and name up to the first zero byte', () => {
        expect(decodeCalendarVariable(variableRecord(300, 12 | 64, 'consigna'))).toEqual({
            address: 300,
            varType: 76,
            name: 'consigna',
        });
        expect(decodeCalendarVariable(variableRecord(4, 12, 'añoabcdefghijklmn'))?.name).toBe(
            'añoabcdefghijklm',
        );
    });

    it('ignores short records, records of length 0 and anything else', () => {
        const list = [
            variableRecord(1, 12, 'uno'),
            toBase64(new Uint8Array(25)),
            variableRecord(2, 12, 'dos', 0),
            42,
            'no base64!',
            variableRecord(3, 12 | 64, 'tres'),
        ];
        expect([...readCalendarVariables(list).values()].map((v) => v.name)).toEqual([
            'uno',
            'tres',
        ]);
        expect(readCalendarVariables(undefined).size).toBe(0);
    });
});

describe('calendar texts and values', () => {
    it.each([
        [{ periodDays: 0, recurrenceEnd: 0 }, 'Único'],
        [{ periodDays: 1, recurrenceEnd: 0 }, 'Diario · sin límite'],
        [{ periodDays: 7, recurrenceEnd: 0 }, 'Semanal · sin límite'],
        [{ periodDays: 3, recurrenceEnd: 0 }, 'Cada 3 días · sin límite'],
        [
            { periodDays: 1, recurrenceEnd: secondsOfLocalDate('2026-02-01') ?? -1 },
            'Diario · hasta 01/02/2026',
        ],
    ])('%o reads "%s"', (recurrence, text) => {
        expect(recurrenceText(recurrence)).toBe(text);
    });

    it('shows float values with two decimals and others as whole numbers', () => {
        expect(valueText(21.5, 'float')).toBe('21.50');
        expect(valueText(-5, 'int')).toBe('-5');
        expect(valueText(4294967291, null)).toBe('4294967291');
    });

    it.each([
        [32767, 'int', true],
        [32767.6, 'int', false],
        [-32768, 'int', true],
        [65535, 'uint', true],
        [-0.4, 'uint', true],
        [-1, 'uint', false],
        [4294967295, 'ulong', true],
        [4294967296, 'ulong', false],
        [-2147483649, 'long', false],
        [1e39, 'float', false],
        [-1.5e38, 'float', true],
    ] as const)('%s fits a %s variable: %s', (value, type, fits) => {
        expect(valueProblem(value, type) === null).toBe(fits);
    });

    it('reads the dialog times as local time, to the minute', () => {
        const start = secondsOfLocalDateTime('2026-03-05T14:30');
        expect(start).toBe(new Date(2026, 2, 5, 14, 30).getTime() / 1000);
        expect(secondsOfLocalDateTime('')).toBeNull();
        expect(secondsOfLocalDate('2026-03-05')).toBe(new Date(2026, 2, 5).getTime() / 1000);
    });
});
