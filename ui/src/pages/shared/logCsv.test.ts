import { describe, expect, it } from 'vitest';
import { csvField, LOG_CSV_HEADER, logCsv, rangeFileName } from './logCsv';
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
    });

    it('an empty list is the header alone', () => {
        expect(logCsv([]).text).toBe('N;Variable;Valor;Fecha y hora;VarType;UnixTime');
    });

    it.each([
        ['plain', 'temp', 'temp'],
        ['a separator', 'a;b', '"a;b"'],
        ['quotes', 'say "hi"', '"say ""hi"""'],
        ['a lone quote', '"', '""""'],
        ['a line feed', 'a\nb', '"a\nb"'],
        ['a carriage return', 'a\rb', '"a\rb"'],
        ['CR LF', 'a\r\nb', '"a\r\nb"'],
        ['non-ASCII only', 'ñandú°€', 'ñandú°€'],
        ['a comma', 'a,b', 'a,b'],
        ['blanks', ' a b ', ' a b '],
        ['empty', '', ''],
    ])('writes a field with %s as %j', (_, text, written) => {
        expect(csvField(text)).toBe(written);
    });

    it('quotes only the texts that need it, every other field as before', () => {
        const csv = logCsv([
            entry(4, { name: 'a;b' }),
            entry(5),
            entry(6, { name: 'say "hi"', value: '1\r\n2', time: 'x\ny' }),
        ]);
        expect(csv.text).toBe(
            `${LOG_CSV_HEADER}\n` +
                '5;"a;b";20.5;01/03/2026 10:00:00;65;1772359204\n' +
                '6;temp;20.5;01/03/2026 10:00:00;65;1772359205\n' +
                '7;"say ""hi""";"1\r\n2";"x\ny";65;1772359206',
        );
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
