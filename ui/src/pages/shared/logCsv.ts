/**
 * The log CSV file: the header, then one line per entry, ";" between fields, a line feed
 * between lines and none after the last. A field holding ";", a double quote, a carriage
 * return or a line feed is quoted as spreadsheets read it (RFC 4180 with ";" as separator:
 * `"a;b"`, `"say ""hi"""`); every other field is written as it is. The clone page reads
 * both, so any variable name survives the file.
 */
import type { LogEntry } from './logRecords';

export const LOG_CSV_HEADER = 'N;Variable;Valor;Fecha y hora;VarType;UnixTime';
export const LOG_CSV_SEPARATOR = ';';

export interface LogCsv {
    text: string;
}

const NEEDS_QUOTES = /[;"\r\n]/;

/** One field as the file holds it. */
export function csvField(text: string): string {
    return NEEDS_QUOTES.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

/** One entry's line of the file. */
export function logCsvLine(e: LogEntry): string {
    const s = LOG_CSV_SEPARATOR;
    return `${String(e.index + 1)}${s}${csvField(e.name)}${s}${csvField(e.value)}${s}${csvField(e.time)}${s}${String(e.varType)}${s}${String(e.unixTime)}`;
}

/** The file of entry lines already written (`logCsvLine`), in order. */
export function logCsvOfLines(lines: readonly string[]): LogCsv {
    return { text: lines.length === 0 ? LOG_CSV_HEADER : `${LOG_CSV_HEADER}\n${lines.join('\n')}` };
}

export function logCsv(entries: readonly LogEntry[]): LogCsv {
    return logCsvOfLines(entries.map(logCsvLine));
}

/** "rtu-log_{first}-{last}.csv" with 1-based numbers. */
export function rangeFileName(first: number, last: number): string {
    return `rtu-log_${String(first + 1)}-${String(last + 1)}.csv`;
}

export const WHOLE_LOG_FILE_NAME = 'rtu-log.csv';
