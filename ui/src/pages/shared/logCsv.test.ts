import { describe, expect, it } from 'vitest';
import { LOG_CSV_HEADER, logCsv, mendedNote, rangeFileName } from './logCsv';
import { readLogEntries, readLogStatus, type LogEntry } from './logRecords';

function entry(index: number, over: Partial<LogEntry> = {}): LogEntry {
    return {
        index,
        name: 'temp',
        value: '20.5',
        time: '01/03/2026 10:00:00',
        varType: 0x41,
        unixTime: 1772359200 + index,
        ...over,
    };
}

describe('log CSV', () => {
    it('writes the header, one line per entry, no line feed after the last', () => {
        const csv = logCsv([entry(0), entry(1, { name: 'nivel', value: '-3', varType: 0x00 })]);
        expect(csv.text).toBe(
            `${LOG_CSV_HEADER}\n` +
                '1;temp;20.5;01/03/2026 10:00:00;65;1772359200\n' +
                '2;nivel;-3;01/03/2026 10:00:00;0;1772359201',
        );
        expect(csv.mended).toEqual([]);
    });

    it('an empty list is the header alone', () => {
        expect(logCsv([]).text).toBe('N;Variable;Valor;Fecha y hora;VarType;UnixTime');
    });

    it('replaces ";" and line breaks in texts and names the entries', () => {
        const csv = logCsv([
            entry(4, { name: 'a;b' }),
            entry(5),
            entry(6, { value: '1\r\n2', time: 'x\ny' }),
        ]);
        const lines = csv.text.split('\n');
        expect(lines).toHaveLength(4);
        expect(lines[1]).toBe('5;a,b;20.5;01/03/2026 10:00:00;65;1772359204');
        expect(lines[3]).toBe('7;temp;1 2;x y;65;1772359206');
        for (const line of lines) expect(line.split(';')).toHaveLength(6);
        expect(csv.mended).toEqual([5, 7]);
        expect(mendedNote(csv.mended)).toContain('2 registro(s)');
        expect(mendedNote(csv.mended)).toContain('(N° 5, 7)');
    });

    it('names the first ten mended entries and counts the rest', () => {
        const note = mendedNote(Array.from({ length: 13 }, (_, i) => i + 1));
        expect(note).toContain('(N° 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 y 3 más)');
    });

    it('proposes rtu-log_{first}-{last}.csv with 1-based numbers', () => {
        expect(rangeFileName(0, 249)).toBe('rtu-log_1-250.csv');
    });
});

describe('log answers', () => {
    it('reads status and entries as the device sends them', () => {
        expect(readLogStatus({ total_count: 250, pending_count: 12 })).toEqual({
            total: 250,
            pending: 12,
        });
        expect(readLogStatus({})).toEqual({ total: 0, pending: 0 });
        expect(
            readLogEntries({
                entries: [
                    { index: 3, name: 'x', value: '7', time: 't', var_type: 16, unix_time: 99 },
                ],
            }),
        ).toEqual([{ index: 3, name: 'x', value: '7', time: 't', varType: 16, unixTime: 99 }]);
    });

    it('refuses an answer without entries', () => {
        expect(() => readLogEntries({ error: 'x' })).toThrow(/Respuesta no válida/);
    });
});
