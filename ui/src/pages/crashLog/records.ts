/** Reading the crash log answers (getCrashLogStatus, getCrashLogRange): the one place they are read. */
import { asNumber, asObject } from '../../model/json';

export interface CrashStatus {
    total: number;
    bootCount: number;
}

export function readCrashStatus(raw: unknown): CrashStatus {
    const o = asObject(raw);
    const whole = (v: unknown): number => Math.max(0, Math.trunc(asNumber(v) ?? 0));
    return { total: whole(o.total_count), bootCount: whole(o.boot_count) };
}

/** The records as the device sent them (kept whole for the export file). */
export function readCrashEntries(raw: unknown): Record<string, unknown>[] {
    const entries = asObject(raw).entries;
    if (!Array.isArray(entries)) {
        throw new Error('Respuesta no válida del equipo (faltan los registros)');
    }
    return entries.map((e: unknown) => asObject(e));
}
