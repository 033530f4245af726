import { describe, expect, it } from 'vitest';

function defined<T>(value: T | undefined): T {
    if (value === undefined) throw new Error('missing');
    return value;
}
import { DeviceConstants as C } from '../../../generated/deviceConstants';
import { readCompileAnswer } from '../compileAnswer';
import { dateText, formatValue } from './format';
import { addressText, buildModel, groupRows, requestEntry, scriptRows, systemRows } from './rows';

const row = (type: string, registers: number, extra = {}) =>
    ({ type, registers, bit: -1, dateKind: null, ...extra }) as Parameters<typeof formatValue>[0];

describe('value display', () => {
    it.each([
        ['int -1', row('int', 1), -1, '-1', 'FFFF'],
        ['int 40000 wraps to signed', row('int', 1), 40000, '-25536', '9C40'],
        ['uint 65535', row('uint', 1), 65535, '65535', 'FFFF'],
        ['ulong 70000, low word first', row('ulong', 2), 70000, '70000', '1170 0001'],
        ['long -2', row('long', 2), -2, '-2', 'FFFE FFFF'],
        ['float 1.5', row('float', 2), 1.5, '1.5000', '0000 3FC0'],
        ['one bit', row('bool', 1, { bit: 3 }), 1, '1', '0001'],
    ])('%s', (_what, r, v, decimal, hex) => {
        expect(formatValue(r, v)).toEqual({ decimal, hex });
    });

    it('dates: UTC aliases, local aliases, and shared ulongs from the threshold on', () => {
        expect(dateText(978307200)).toBe('2001-01-01 00:00:00');
        const utc = row('ulong', 2, { dateKind: 'utc' });
        expect(formatValue(utc, 1700000000, { asDate: true }).decimal).toBe(
            '2023-11-14 22:13:20 UTC',
        );
        expect(formatValue(utc, 1700000000).decimal).toBe('1700000000');
        const local = row('ulong', 2, { dateKind: 'local' });
        expect(formatValue(local, 1700000000, { asDate: true }).decimal).toBe(
            '2023-11-14 22:13:20',
        );
        const shared = row('ulong', 2, { dateKind: 'shared' });
        expect(formatValue(shared, 100, { asDate: true, timezone: -3 }).decimal).toBe('100');
        expect(formatValue(shared, 978307199, { asDate: true }).decimal).toBe('978307199');
        expect(formatValue(shared, 978307200, { asDate: true, timezone: -3 }).decimal).toBe(
            '2000-12-31 21:00:00',
        );
    });
});

const compiled = (raw: Record<string, unknown>) =>
    readCompileAnswer({
        success: true,
        bytecode: [81],
        errors: [],
        named: [],
        calendar: [],
        queries: [],
        listing: [],
        stats: { asmBytes: 10, asmPercent: 0, variablesPercent: 1 },
        fields: { asm: 'UQ==', code: '', slaves: [], queries: [], named: [], calendar: [] },
        packedSourceBytes: 10,
        variables: [],
        aliases: [],
        slaves: [],
        ...raw,
    });

describe('rows', () => {
    it('a 2-D uint array m[2,3] gives m[0,0] … m[1,2] at base … base + 5', () => {
        const rows = scriptRows(
            compiled({
                variables: [
                    {
                        name: 'm',
                        varType: C.TYPE_UINT,
                        address: 20,
                        length: 6,
                        rows: 2,
                        columns: 3,
                        readOnly: false,
                    },
                ],
            }),
        );
        expect(rows.map((r) => [r.name, r.address])).toEqual([
            ['m[0,0]', 20],
            ['m[0,1]', 21],
            ['m[0,2]', 22],
            ['m[1,0]', 23],
            ['m[1,1]', 24],
            ['m[1,2]', 25],
        ]);
    });

    it('a 1-D float array steps two registers per element', () => {
        const rows = scriptRows(
            compiled({
                variables: [
                    {
                        name: 'f',
                        varType: C.TYPE_FLOAT | C.TYPE_TELEMETRY,
                        address: 4,
                        length: 2,
                        rows: 1,
                        columns: 2,
                        readOnly: false,
                    },
                ],
            }),
        );
        expect(rows.map((r) => [r.name, r.address, r.qualifier, r.registers])).toEqual([
            ['f[0]', 4, 'telemetry', 2],
            ['f[1]', 6, 'telemetry', 2],
        ]);
        expect(addressText(defined(rows[1]))).toBe('HR 1006');
    });

    it('groups: a telemetry query variable is in the first two; calendar and aliases apart', () => {
        const model = buildModel(
            compiled({
                variables: [
                    {
                        name: 'tq',
                        varType: C.TYPE_TELEMETRY | C.TYPE_QUERY_READ,
                        address: 0,
                        length: 1,
                        rows: 1,
                        columns: 1,
                        readOnly: true,
                    },
                    {
                        name: 'cal',
                        varType: C.TYPE_CALENDAR,
                        address: 1,
                        length: 1,
                        rows: 1,
                        columns: 1,
                        readOnly: true,
                    },
                    {
                        name: 'plain',
                        varType: C.TYPE_INT,
                        address: 2,
                        length: 1,
                        rows: 1,
                        columns: 1,
                        readOnly: false,
                    },
                ],
                aliases: [
                    {
                        name: 'flag',
                        varType: C.TYPE_INT,
                        address: 2,
                        bit: 3,
                        system: false,
                        inputRegister: false,
                        modbusAddress: 1002,
                    },
                    {
                        name: 'now',
                        varType: C.TYPE_ULONG,
                        address: 43,
                        bit: -1,
                        system: true,
                        inputRegister: true,
                        modbusAddress: C.IR_UNIX_TS_UTC,
                    },
                ],
            }),
        );
        const names = (key: Parameters<typeof groupRows>[1]) =>
            groupRows(model, key).map((r) => r.name);
        expect(names('named')).toEqual(['tq']);
        expect(names('queries')).toEqual(['tq']);
        expect(names('calendar')).toEqual(['cal']);
        expect(names('other')).toEqual(['plain', 'flag', 'now']);
        const flag = defined(groupRows(model, 'other')[1]);
        expect(flag).toMatchObject({ type: 'bool', registers: 1, readOnly: false });
        expect(addressText(flag)).toBe('HR 1002.3');
        expect(requestEntry(flag)).toEqual({ address: 2, varType: 16, system: false, bit: 3 });
        const now = defined(groupRows(model, 'other')[2]);
        expect(now).toMatchObject({ readOnly: true, dateKind: 'utc', system: true });
        expect(requestEntry(now)).toEqual({ address: 43, varType: 48, system: true });
    });

    it('system rows: elements, indexes and registers', () => {
        const rows = systemRows();
        const byName = new Map(rows.map((r) => [r.name, r]));
        expect(byName.get('ain[7]')).toMatchObject({
            address: 7,
            register: C.IR_ANALOG_INPUTS + 7,
        });
        expect(byName.get('pulses[1]')).toMatchObject({
            address: 10,
            register: C.HR_PULSE_COUNT + 2,
        });
        expect(byName.get('timer_et[15]')).toMatchObject({ address: 83 + 30 });
        expect(addressText(defined(byName.get('hours')))).toBe(`HR ${String(C.HR_TIME)}`);
        expect(rows.every((r) => r.readOnly)).toBe(true);
    });
});
