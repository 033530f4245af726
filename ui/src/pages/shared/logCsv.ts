/**
 * The log CSV file: the header, then one line per entry, ";" between fields, no quoting,
 * a line feed between lines and none after the last. The clone page reads exactly this.
 *
 * Because fields are not quoted, a ";" or a line break inside a text field would shift the
 * columns and the file could not be read back. Such characters are replaced (";" by ",",
 * a line break by a blank) and the entries concerned are reported, so every file written
 * here can be cloned.
 */
import type { LogEntry } from './logRecords';

export const LOG_CSV_HEADER = 'N;Variable;Valor;Fecha y hora;VarType;UnixTime';

export interface LogCsv {
    text: string;
    /** 1-based numbers (`index` + 1) of entries whose texts had characters replaced. */
    mended: number[];
}

const UNSAFE = /[;\r\n]/;

function safeField(text: string): string {
    return text.replace(/;/g, ',').replace(/\r\n|\r|\n/g, ' ');
}

export function logCsv(entries: readonly LogEntry[]): LogCsv {
    const lines = [LOG_CSV_HEADER];
    const mended: number[] = [];
    for (const e of entries) {
        const texts = [e.name, e.value, e.time];
        if (texts.some((t) => UNSAFE.test(t))) mended.push(e.index + 1);
        const [name, value, time] = texts.map(safeField);
        lines.push(
            [String(e.index + 1), name, value, time, String(e.varType), String(e.unixTime)].join(
                ';',
            ),
        );
    }
    return { text: lines.join('\n'), mended };
}

/** "rtu-log_{first}-{last}.csv" with 1-based numbers. */
export function rangeFileName(first: number, last: number): string {
    return `rtu-log_${String(first + 1)}-${String(last + 1)}.csv`;
}

export const WHOLE_LOG_FILE_NAME = 'rtu-log.csv';

/** The status text after an export whose texts were mended; the first ten numbers named. */
export function mendedNote(mended: readonly number[]): string {
    const shown = mended.slice(0, 10).join(', ');
    const more = mended.length > 10 ? ` y ${String(mended.length - 10)} más` : '';
    return (
        `Descargado. En ${String(mended.length)} registro(s) se reemplazó ";" por "," ` +
        `y los saltos de línea por espacios para que el archivo se pueda volver a leer ` +
        `(N° ${shown}${more}).`
    );
}
