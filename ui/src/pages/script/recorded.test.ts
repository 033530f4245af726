/** The Script page's readers on what the real core and simulator answer. */
import { describe, expect, it } from 'vitest';
import { DeviceConstants as C } from '../../generated/deviceConstants';
import { readSlaves } from '../../model/records';
import { recordedAnswer } from '../../testing/recordedAnswers';
import { readCompileAnswer, serializeScriptFields } from './compileAnswer';
import {
    EMPTY_PROGRAM_ASM,
    erasedScriptFields,
    holdsProgram,
    readScriptModule,
} from './scriptModule';
import { chipsFromCompile, chipsFromDevice } from './slaveMap';
import { formatValue } from './viewer/format';
import { addressText, buildModel, groupRows, requestEntry } from './viewer/rows';

const answer = (name: string): unknown => recordedAnswer('script', name);

describe('the core compile answer as the page reads it', () => {
    it('a failure: its error and line, no upload fields', () => {
        const compiled = readCompileAnswer(answer('compileError'));
        expect(compiled.success).toBe(false);
        expect(compiled.fields).toBeNull();
        expect(compiled.errors.map((e) => e.line)).toEqual([3]);
        expect(() => serializeScriptFields(compiled)).toThrow();
    });

    it('a success: the viewer rows, the offline slave map and the upload fields', () => {
        const compiled = readCompileAnswer(answer('compileOk'));
        expect(compiled.success).toBe(true);
        const fields = serializeScriptFields(compiled);
        expect(Object.keys(fields)).toEqual([
            'asm',
            'code',
            'slaves',
            'queries',
            'named',
            'calendar',
        ]);
        expect(fields.slaves).toHaveLength(1);
        expect(chipsFromCompile(compiled.slaves)[0]).toEqual({ text: 'BLE', kind: 'warn' });
        const model = buildModel(compiled);
        const names = (key: Parameters<typeof groupRows>[1]): string[] =>
            groupRows(model, key).map((r) => r.name);
        expect(names('named')).toEqual(['level', 'since']);
        expect(names('queries')).toEqual(['t']);
        expect(names('other')).toEqual([
            'm[0,0]',
            'm[0,1]',
            'm[0,2]',
            'm[1,0]',
            'm[1,1]',
            'm[1,2]',
            'flags',
            'f3',
            'now',
        ]);
        const rows = new Map((model.script ?? []).map((r) => [r.name, r]));
        const m12 = rows.get('m[1,2]');
        const m00 = rows.get('m[0,0]');
        expect(m12?.address).toBe((m00?.address ?? 0) + 5);
        expect(rows.get('t')).toMatchObject({ type: 'float', readOnly: true, queryRead: true });
        expect(rows.get('since')).toMatchObject({
            type: 'ulong',
            qualifier: 'shared',
            dateKind: 'shared',
        });
        const f3 = rows.get('f3');
        expect(f3).toMatchObject({ type: 'bool', bit: 3, readOnly: false });
        if (f3 !== undefined) expect(addressText(f3)).toBe(`HR ${String(1000 + f3.address)}.3`);
        const now = rows.get('now');
        expect(now).toMatchObject({ system: true, readOnly: true, dateKind: 'utc' });
        if (now !== undefined) {
            expect(addressText(now)).toBe(`IR ${String(C.IR_UNIX_TS_UTC)}`);
            expect(requestEntry(now)).toEqual({ address: 43, varType: C.TYPE_ULONG, system: true });
        }
    });

    it('the empty program erase writes is the one the compiler makes of an empty source', () => {
        const compiled = readCompileAnswer(answer('compileEmpty'));
        expect(serializeScriptFields(compiled).asm).toBe(EMPTY_PROGRAM_ASM);
        expect(erasedScriptFields().asm).toBe(EMPTY_PROGRAM_ASM);
    });
});

describe('device answers', () => {
    it('unpacked sources', () => {
        expect(answer('unpackSource')).toBe('int a;\ntask { a = a + 1; }');
        expect(answer('unpackNotGzip')).toBeNull();
    });

    it("a fresh device's script module: stopped, no program", () => {
        const module = readScriptModule(answer('configScript'));
        expect(module.run).toBe('stopped');
        expect(holdsProgram(module)).toBe(false);
        expect(module.code).toBe('');
    });

    it('a fresh device has no slaves', () => {
        const chips = chipsFromDevice(readSlaves(answer('slaves')));
        expect(chips).toHaveLength(C.MAX_SLAVES);
        expect(chips.every((c) => c.text === 'libre' && c.kind === 'off')).toBe(true);
    });

    it('variable reads: one number per entry, shown by type', () => {
        const values = answer('debugVariables');
        expect(Array.isArray(values)).toBe(true);
        const list = values as unknown[];
        expect(list).toHaveLength(3);
        const [hours, now] = list;
        expect(typeof hours).toBe('number');
        expect(typeof now).toBe('number');
        const cells = formatValue(
            { type: 'ulong', registers: 2, bit: -1, dateKind: 'utc' },
            now as number,
            { asDate: true },
        );
        expect(cells.decimal).toMatch(/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC$/);
    });
});
