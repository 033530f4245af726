import { describe, expect, it } from 'vitest';
import { compileInCore, readCompileAnswer, serializeScriptFields } from './scriptFields';

/** An answer of the shape `script_compile` gives for a program with one slave. */
function successfulAnswer(): Record<string, unknown> {
    return {
        success: true,
        bytecode: [1, 2],
        errors: [],
        named: [{ address: 0, varType: 2, length: 1, rows: 0, columns: 0, name: 't' }],
        calendar: [],
        slaves: [
            { iface: 1, slaveId: 3, period: 10, encoding: 0, ip: [10, 0, 0, 9, 0, 0], port: 502 },
        ],
        queries: [{ slaveIndex: 0, block: 0, offset: 1, length: 1, varType: 2, address: 0 }],
        aliases: [],
        variables: [
            {
                name: 't',
                varType: 2,
                address: 0,
                length: 1,
                rows: 0,
                columns: 0,
                readOnly: false,
            },
        ],
        stats: { asmBytes: 2, asmPercent: 0, variablesPercent: 0 },
        listing: ['0000 END'],
        fields: {
            asm: 'AQI=',
            code: 'CQA=',
            slaves: ['AQMKAAAAAAk='],
            queries: ['AAAAAQ=='],
            named: ['AAI='],
            calendar: [],
        },
        packedSourceBytes: 11,
    };
}

/** A copy of `a` without the members `keys`. */
function without(a: Record<string, unknown>, ...keys: string[]): Record<string, unknown> {
    return Object.fromEntries(Object.entries(a).filter(([k]) => !keys.includes(k)));
}

describe('the script_compile answer', () => {
    it('gives the six upload fields of a successful compile, as a fresh object', () => {
        const raw = successfulAnswer();
        const answer = readCompileAnswer(raw);
        const fields = serializeScriptFields(answer);
        expect(fields).toEqual(raw.fields);
        expect(Object.keys(fields)).toEqual([
            'asm',
            'code',
            'slaves',
            'queries',
            'named',
            'calendar',
        ]);
        fields.slaves.push('x');
        expect(serializeScriptFields(raw).slaves).toEqual(['AQMKAAAAAAk=']);
        expect(answer.packedSourceBytes).toBe(11);
        expect(answer.slaves[0]?.ip).toEqual([10, 0, 0, 9, 0, 0]);
    });

    it('reads a failed compile with its errors and refuses to give upload fields for it', () => {
        const rest = without(successfulAnswer(), 'fields', 'packedSourceBytes');
        const failed = readCompileAnswer({
            ...rest,
            success: false,
            errors: [{ message: 'falta ;', line: 2 }],
        });
        expect(failed.fields).toBeNull();
        expect(failed.errors).toEqual([{ message: 'falta ;', line: 2 }]);
        expect(() => serializeScriptFields(failed)).toThrow('no compila');
    });

    const reshaped: [string, (a: Record<string, unknown>) => unknown][] = [
        [
            'upload fields at the top level',
            ({ fields, ...rest }) => ({ ...rest, ...(fields as object) }),
        ],
        ['no fields on success', (a) => without(a, 'fields')],
        [
            'records inside fields as objects',
            (a) => ({ ...a, fields: { ...(a.fields as object), slaves: [{ iface: 1 }] } }),
        ],
        ['asm missing', (a) => ({ ...a, fields: { ...(a.fields as object), asm: undefined } })],
        ['success as a number', (a) => ({ ...a, success: 1 })],
        ['error line as a text', (a) => ({ ...a, errors: [{ message: 'm', line: '2' }] })],
        ['a renamed variable member', (a) => ({ ...a, variables: [{ name: 't', type: 2 }] })],
        ['stats missing', (a) => without(a, 'stats')],
        ['not an object', () => null],
    ];
    it.each(reshaped)('refuses an answer with %s', (_case, change) => {
        expect(() => readCompileAnswer(change(successfulAnswer()))).toThrow(
            'Respuesta inesperada del compilador',
        );
    });

    it('compiles in the core with the source as the only argument', async () => {
        const calls: unknown[] = [];
        const answer = await compileInCore((command, args) => {
            calls.push([command, args]);
            return Promise.resolve(successfulAnswer());
        }, 'int a;');
        expect(calls).toEqual([['script_compile', { source: 'int a;' }]]);
        expect(answer.success).toBe(true);
    });
});
