// The Log, Crash log, Clonar eventos and Debug readers against what the real core and
// simulator answer (tests/answer-fixtures/log.json).
import { describe, expect, it } from 'vitest';
import { recordedAnswer } from '../testing/recordedAnswers';
import { rawParameter, readCloneFile } from './cloneLog/cloneFile';
import { crashRow } from './crashLog/display';
import { readCrashEntries, readCrashStatus } from './crashLog/records';
import { readDebugChunk } from './debug/records';
import { logCsv } from './shared/logCsv';
import { readLogEntries, readLogStatus } from './shared/logRecords';

describe('log, crash log and debug readers on the recorded answers', () => {
    it('reads the log status and a full first chunk, oldest first', () => {
        const status = readLogStatus(recordedAnswer('log', 'logStatus'));
        expect(status.total).toBeGreaterThan(100);
        expect(status.pending).toBeGreaterThan(0);
        const entries = readLogEntries(recordedAnswer('log', 'logRange'));
        expect(entries).toHaveLength(100);
        expect(entries.map((e) => e.index)).toEqual(Array.from({ length: 100 }, (_, i) => i));
        for (const e of entries) {
            expect(e.name).not.toBe('');
            expect(e.time).not.toBe('');
            expect(e.unixTime).toBeGreaterThan(1577836800);
            // Every value the device shows converts back to a raw value of its type.
            expect(() => rawParameter(e.varType, e.value)).not.toThrow();
        }
        const tail = readLogEntries(recordedAnswer('log', 'logRangeTail'));
        expect(tail.length).toBeLessThan(100);
    });

    it('an imported log reads back with the same raw values: the CSV round trip is lossless', () => {
        const entries = readLogEntries(recordedAnswer('log', 'logAfterImport'));
        expect(entries.map((e) => [e.name, e.varType, e.unixTime])).toEqual([
            ['nivel', 0, 1700000000],
            ['temp', 65, 1700000060],
            ['total', 48, 1700000120],
        ]);
        const reading = readCloneFile(logCsv(entries).text);
        expect(reading).toEqual({
            ok: true,
            records: [
                { name: 'nivel', var_type: 0, parameter: 65535, time: 1700000000 },
                { name: 'temp', var_type: 65, parameter: 1101266944, time: 1700000060 },
                { name: 'total', var_type: 48, parameter: 4294967295, time: 1700000120 },
            ],
        });
    });

    it('reads the crash log status and records', () => {
        const status = readCrashStatus(recordedAnswer('log', 'crashStatus'));
        expect(status.bootCount).toBeGreaterThan(0);
        const records = readCrashEntries(recordedAnswer('log', 'crashRange'));
        expect(records.length).toBe(Math.min(20, status.total));
        for (const r of records) {
            const row = crashRow(r);
            expect(row.sequence).not.toBe('');
            expect(row.reason).not.toBe('');
            expect(row.heap).toMatch(/^\d+ KB$/);
        }
    });

    it('reads debug console chunks: the current end has no text, a read from 0 has lines', () => {
        const end = readDebugChunk(recordedAnswer('log', 'debugEnd'));
        expect(end.text).toBe('');
        const first = readDebugChunk(recordedAnswer('log', 'debugFromStart'));
        expect(first.text).toContain('\n');
        expect(first.cursor).toBeGreaterThan(0);
    });
});
