/** Reading the device's log answers (getLogStatus, getLogRange): the one place they are read. */
import { asNumber, asObject, asText } from '../../model/json';

export interface LogStatus {
    total: number;
    pending: number;
}

export interface LogEntry {
    index: number;
    name: string;
    value: string;
    time: string;
    varType: number;
    unixTime: number;
}

function whole(value: unknown): number {
    const n = asNumber(value);
    return n === null || !Number.isFinite(n) ? 0 : Math.max(0, Math.trunc(n));
}

export function readLogStatus(raw: unknown): LogStatus {
    const o = asObject(raw);
    return { total: whole(o.total_count), pending: whole(o.pending_count) };
}

function textOf(value: unknown): string {
    const text = asText(value);
    if (text !== null) return text;
    return typeof value === 'number' || typeof value === 'boolean' ? String(value) : '';
}

/** The `entries` of a getLogRange answer, in the device's order (oldest first). */
export function readLogEntries(raw: unknown): LogEntry[] {
    const entries = asObject(raw).entries;
    if (!Array.isArray(entries)) {
        throw new Error('Respuesta no válida del equipo (faltan los registros)');
    }
    return entries.map((item: unknown) => {
        const e = asObject(item);
        return {
            index: whole(e.index),
            name: textOf(e.name),
            value: textOf(e.value),
            time: textOf(e.time),
            varType: asNumber(e.var_type) ?? 0,
            unixTime: asNumber(e.unix_time) ?? 0,
        };
    });
}
