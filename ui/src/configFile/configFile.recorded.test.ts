// The configuration import against what the real core answers to `script_compile`
// (tests/answer-fixtures/configFile.json): the answer goes through the same session call
// and the same reading as in the product.
import { describe, expect, it } from 'vitest';
import { DeviceConstants as C } from '../generated/deviceConstants';
import { readCompileAnswer, serializeScriptFields } from '../model/scriptFields';
import { CommandLimiter } from '../session/limiter';
import { DeviceSession } from '../session/session';
import { answeringInvoker } from '../session/testing/fakeInvoker';
import { recordedAnswer } from '../testing/recordedAnswers';
import { coreCompiler, prepareImport, type ImportDialogs } from './importChecks';

const quiet = { debug: () => undefined, error: () => undefined };

/** A local-network session whose core answers `script_compile` with `compiled`. */
async function sessionCompiling(compiled: unknown) {
    const calls: { command: string; args: Record<string, unknown> }[] = [];
    const invoke = answeringInvoker(
        {
            rtu_auth: 'tok',
            rtu_get_status: { info_modem: { module_type: C.MODEM_DEVICE_EG91 } },
            script_compile: compiled,
        },
        calls,
    );
    const session = new DeviceSession({ invoke, limiter: new CommandLimiter(invoke, quiet) });
    await session.openTcp('10.0.0.3', 'pw');
    calls.length = 0;
    return { session, calls };
}

function recordingDialogs() {
    const shown: string[] = [];
    const dialogs: ImportDialogs = {
        error: (text) => {
            shown.push(`error: ${text}`);
            return Promise.resolve();
        },
        warning: (text) => {
            shown.push(`warning: ${text}`);
            return Promise.resolve();
        },
        confirm: (text) => {
            shown.push(`confirm: ${text}`);
            return Promise.resolve(true);
        },
    };
    return { shown, dialogs };
}

describe('the import with the core compiler answers', () => {
    it('writes exactly the upload fields the core gives, each table as base64 records', async () => {
        const raw = recordedAnswer('configFile', 'compileWithTables') as {
            fields: Record<string, unknown>;
        };
        const { session, calls } = await sessionCompiling(raw);
        const { shown, dialogs } = recordingDialogs();
        const file = {
            script: {
                _source: 'fuente del archivo',
                run: 1,
                asm: 'AA==',
                code: '',
                slaves: [],
                queries: [],
                named: [],
                calendar: [],
            },
        };
        const out = await prepareImport(session, file, dialogs, coreCompiler(session));
        expect(calls[0]).toEqual({
            command: 'script_compile',
            args: { source: 'fuente del archivo' },
        });
        expect(shown).toEqual([]);
        expect(out).toEqual({ script: { run: 1, ...raw.fields } });
        const script = out?.script as Record<string, unknown>;
        for (const table of ['slaves', 'queries', 'named', 'calendar']) {
            const records = script[table] as unknown[];
            expect(records, table).toHaveLength(1);
            expect(records[0], table).toMatch(/^[A-Za-z0-9+/]+=*$/);
        }
        expect(script.asm).not.toBe('AA==');
    });

    it('refuses a source that does not compile with the core errors, writing nothing', async () => {
        const raw = recordedAnswer('configFile', 'compileErrors');
        const { errors } = readCompileAnswer(raw);
        expect(errors.length).toBeGreaterThan(0);
        const { session, calls } = await sessionCompiling(raw);
        const { shown, dialogs } = recordingDialogs();
        const file = { script: { _source: 'x' }, info: { title: 'no' } };
        expect(await prepareImport(session, file, dialogs, coreCompiler(session))).toBeNull();
        expect(shown).toEqual([
            [
                'error: El script incluido en el JSON no compila — no se puede importar la configuración.',
                '',
                ...errors.map((e) => `Línea ${String(e.line)}: ${e.message}`),
            ].join('\n'),
        ]);
        expect(calls.map((c) => c.command)).toEqual(['script_compile']);
    });

    it('reads every part of a real answer the pages use', () => {
        const answer = readCompileAnswer(recordedAnswer('configFile', 'compileWithTables'));
        expect(answer.success).toBe(true);
        expect(answer.stats.asmBytes).toBeGreaterThan(0);
        expect(answer.packedSourceBytes).toBeGreaterThan(2);
        expect(answer.slaves).toHaveLength(1);
        expect(answer.slaves[0]?.ip.slice(0, 4)).toEqual([192, 168, 1, 10]);
        expect(answer.named.map((n) => n.name)).toEqual(['nivel']);
        expect(answer.calendar.map((c) => c.name)).toEqual(['apertura']);
        expect(answer.variables.map((v) => v.name)).toEqual(
            expect.arrayContaining(['nivel', 'apertura']),
        );
        expect(Object.keys(serializeScriptFields(answer))).toEqual([
            'asm',
            'code',
            'slaves',
            'queries',
            'named',
            'calendar',
        ]);
    });
});
