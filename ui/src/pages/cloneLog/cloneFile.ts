/**
 * Reading a log CSV file for cloning into a device: every check, in order, and the
 * conversion of each value to the raw 32-bit `parameter` the device stores.
 */
import { LOG_CSV_HEADER } from '../shared/logCsv';

export interface CloneRecord {
    name: string;
    var_type: number;
    parameter: number;
    time: number;
}

export type CloneReading = { ok: true; records: CloneRecord[] } | { ok: false; message: string };

export const MAX_NAME_LENGTH = 17;
/** Larger than any log a device can export many times over; larger files are refused unread. */
export const MAX_CLONE_FILE_BYTES = 16 * 1024 * 1024;

export const FORMAT_MESSAGE =
    'El archivo no tiene el formato esperado (faltan las columnas VarType/UnixTime). ' +
    'Volvé a exportar el log desde el equipo origen con la versión actual del configurador.';

export function tooLargeMessage(bytes: number): string {
    const mb = (bytes / (1024 * 1024)).toFixed(1);
    return `El archivo es demasiado grande para ser un log exportado (${mb} MB; máximo ${String(
        MAX_CLONE_FILE_BYTES / (1024 * 1024),
    )} MB).`;
}

class CloneError extends Error {}

interface StoredForm {
    label: string;
    write(view: DataView, value: number): void;
    min: number;
    max: number;
}

const FORMS: Record<number, StoredForm> = {
    0x00: {
        label: 'entero de 16 bits',
        min: -32768,
        max: 32767,
        write: (v, x) => {
            v.setInt16(0, x, true);
        },
    },
    0x10: {
        label: 'entero sin signo de 16 bits',
        min: 0,
        max: 65535,
        write: (v, x) => {
            v.setUint16(0, x, true);
        },
    },
    0x20: {
        label: 'entero de 32 bits',
        min: -2147483648,
        max: 2147483647,
        write: (v, x) => {
            v.setInt32(0, x, true);
        },
    },
    0x30: {
        label: 'entero sin signo de 32 bits',
        min: 0,
        max: 4294967295,
        write: (v, x) => {
            v.setUint32(0, x, true);
        },
    },
    0x40: {
        label: 'float de 32 bits',
        min: -3.4028234663852886e38,
        max: 3.4028234663852886e38,
        write: (v, x) => {
            v.setFloat32(0, x, true);
        },
    },
};

/** A field as a number: blank is not a number. */
function numberOf(text: string): number {
    const trimmed = text.trim();
    return trimmed === '' ? Number.NaN : Number(trimmed);
}

/**
 * The raw 32-bit form of `valueText` for `varType`: written little-endian into four
 * zeroed bytes (integers truncated toward zero, floats to single precision) and read
 * back as an unsigned 32-bit number. Values outside the form's range are refused
 * rather than wrapped into a different value.
 */
export function rawParameter(varType: number, valueText: string, row?: number): number {
    const value = numberOf(valueText);
    if (!Number.isFinite(value)) {
        throw new CloneError(`Valor no numérico: "${valueText}"`);
    }
    const form = FORMS[varType & 0x70];
    if (form === undefined) {
        throw new CloneError(`VarType desconocido: ${String(varType)}`);
    }
    const stored = (varType & 0x70) === 0x40 ? value : Math.trunc(value);
    if (stored < form.min || stored > form.max) {
        const where = row === undefined ? '' : `Fila ${String(row)}: `;
        throw new CloneError(
            `${where}el valor "${valueText}" está fuera del rango de un ${form.label} ` +
                `(${String(form.min)} … ${String(form.max)}).`,
        );
    }
    const view = new DataView(new ArrayBuffer(4));
    form.write(view, stored);
    return view.getUint32(0, true);
}

/** Characters of a text (code points, not UTF-16 units). */
function characters(text: string): number {
    let count = 0;
    for (let i = 0; i < text.length; i++) {
        const unit = text.charCodeAt(i);
        if (unit < 0xdc00 || unit > 0xdfff) count++;
    }
    return count;
}

function nameNote(row: number, name: string): string {
    return `fila ${String(row)}: "${name}" (${String(characters(name))} caracteres)`;
}

/** Every check of a clone file, in order; the first failure ends the reading. */
export function readCloneFile(text: string): CloneReading {
    try {
        const steps = parseSteps(text);
        for (;;) {
            const step = steps.next();
            if (step.done === true) return { ok: true, records: step.value };
        }
    } catch (failure: unknown) {
        if (failure instanceof CloneError) return { ok: false, message: failure.message };
        throw failure;
    }
}

/** Longest stretch of reading between two returns to the page (well within a frame). */
export const STEP_BUDGET_MS = 8;

export interface SteppedReading {
    /** Lets the page run; by default until its next task. */
    pause?: () => Promise<void>;
    /** False once the reading is no longer wanted (another file, the tab left): it stops. */
    wanted?: () => boolean;
    budgetMs?: number;
}

const nextTask = (): Promise<void> =>
    new Promise((resolve) => {
        setTimeout(resolve, 0);
    });

/**
 * The same reading as readCloneFile, returning to the page every few milliseconds so that a
 * file of 100 000 lines never freezes it. Null when it stopped because it was no longer wanted.
 */
export async function readCloneFileInSteps(
    text: string,
    options: SteppedReading = {},
): Promise<CloneReading | null> {
    const pause = options.pause ?? nextTask;
    const budget = options.budgetMs ?? STEP_BUDGET_MS;
    const steps = parseSteps(text);
    let since = performance.now();
    try {
        for (;;) {
            const step = steps.next();
            if (step.done === true) return { ok: true, records: step.value };
            if (performance.now() - since >= budget) {
                await pause();
                if (options.wanted?.() === false) return null;
                since = performance.now();
            }
        }
    } catch (failure: unknown) {
        if (failure instanceof CloneError) return { ok: false, message: failure.message };
        throw failure;
    }
}

/** Records looked at between two chances to return to the page. */
const LINES_PER_STEP = 500;

interface CsvRecord {
    fields: string[];
    /** Where the next record starts. */
    next: number;
    /** A line with nothing but blanks (skipped). */
    blank: boolean;
}

/**
 * The record starting at `pos`: fields separated by ";", the record ending at a line feed
 * (a carriage return before it dropped) or at the end. A field starting with a double quote
 * is quoted: it runs to the closing quote, `""` inside standing for one quote, and may hold
 * ";" and line breaks. `row` names the record in a failure.
 */
function readRecord(text: string, pos: number, row: number): CsvRecord {
    let lineEnd = text.indexOf('\n', pos);
    if (lineEnd < 0) lineEnd = text.length;
    const quote = text.indexOf('"', pos);
    if (quote < 0 || quote > lineEnd) {
        // No quoted field: the line as it is.
        let line = text.slice(pos, lineEnd);
        if (line.endsWith('\r')) line = line.slice(0, -1);
        return { fields: line.split(';'), next: lineEnd + 1, blank: line.trim() === '' };
    }
    const fields: string[] = [];
    let at = pos;
    for (;;) {
        if (text[at] === '"') {
            let value = '';
            let from = at + 1;
            for (;;) {
                const close = text.indexOf('"', from);
                if (close < 0) {
                    throw new CloneError(
                        `Fila ${String(row + 1)}: formato inválido (comillas sin cerrar).`,
                    );
                }
                value += text.slice(from, close);
                if (text[close + 1] === '"') {
                    value += '"';
                    from = close + 2;
                } else {
                    at = close + 1;
                    break;
                }
            }
            fields.push(value);
            if (text.startsWith('\r\n', at)) return { fields, next: at + 2, blank: false };
            if (at >= text.length || text[at] === '\n') {
                return { fields, next: at + 1, blank: false };
            }
            if (text[at] !== ';') {
                throw new CloneError(
                    `Fila ${String(row + 1)}: formato inválido (texto después de las comillas).`,
                );
            }
            at++;
            continue;
        }
        const sep = text.indexOf(';', at);
        let end = text.indexOf('\n', at);
        if (end < 0) end = text.length;
        if (sep >= 0 && sep < end) {
            fields.push(text.slice(at, sep));
            at = sep + 1;
            continue;
        }
        let last = text.slice(at, end);
        if (last.endsWith('\r')) last = last.slice(0, -1);
        fields.push(last);
        return { fields, next: end + 1, blank: false };
    }
}

/**
 * The checks, a record at a time: a record ends at a line feed outside quotes, with or
 * without a carriage return before it; blank lines are skipped and rows numbered among the
 * others (the header is row 1). Yields every LINES_PER_STEP records; returns the records or
 * throws the first failure.
 */
function* parseSteps(text: string): Generator<void, CloneRecord[], void> {
    const records: CloneRecord[] = [];
    const notes: string[] = [];
    let noted = 0;
    let row = 0;
    let seen = 0;
    // A byte-order mark, as some spreadsheets write one, is not part of the header.
    for (let pos = text.startsWith('\uFEFF') ? 1 : 0; pos <= text.length;) {
        if (++seen % LINES_PER_STEP === 0) yield;
        const record = readRecord(text, pos, row);
        pos = record.next;
        if (record.blank) continue;
        row++;
        const fields = record.fields;
        if (row === 1) {
            if (fields.join(';').trim() !== LOG_CSV_HEADER) throw new CloneError(FORMAT_MESSAGE);
            continue;
        }
        if (fields.length !== 6) {
            throw new CloneError(
                `Fila ${String(row)}: formato inválido (se esperaban 6 columnas).`,
            );
        }
        const [, name = '', value = '', , varTypeText = '', unixText = ''] = fields;
        const length = characters(name);
        if (length === 0 || length > MAX_NAME_LENGTH) {
            noted++;
            if (notes.length < 10) notes.push(nameNote(row, name));
            continue;
        }
        const varType = numberOf(varTypeText);
        const time = numberOf(unixText);
        if (!Number.isFinite(varType) || !Number.isFinite(time)) {
            throw new CloneError(`Fila ${String(row)}: VarType o UnixTime inválido.`);
        }
        records.push({
            name,
            var_type: varType,
            parameter: rawParameter(varType, value, row),
            time,
        });
    }
    if (row === 0) throw new CloneError('El archivo está vacío.');
    if (noted > 0) {
        const more = noted > 10 ? `\n… y ${String(noted - 10)} más.` : '';
        throw new CloneError(
            `${String(noted)} fila(s) con nombre de variable inválido (máximo 17 caracteres):\n` +
                notes.join('\n') +
                more,
        );
    }
    if (records.length === 0) throw new CloneError('El archivo no tiene registros.');
    return records;
}
