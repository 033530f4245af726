/**
 * The log's selection for the chart, the filtered table and "Exportar selección": entries of
 * the chosen variables whose `unix_time` lies within Desde … Hasta (device local time, both
 * ends included), in the order read.
 */
import type { LogEntry } from '../shared/logRecords';
import { isStepTypeCode, storeOf, type SampleStore, type SeriesDef } from '../shared/trendSeries';

export interface LogSelection {
    /** Variable names; empty means every variable. */
    names: ReadonlySet<string>;
    /** Unix ms, or null for no bound. */
    from: number | null;
    to: number | null;
}

export function selectEntries(entries: readonly LogEntry[], selection: LogSelection): LogEntry[] {
    const { names, from, to } = selection;
    return entries.filter((e) => {
        if (names.size > 0 && !names.has(e.name)) return false;
        const ms = e.unixTime * 1000;
        if (from !== null && ms < from) return false;
        if (to !== null && ms > to) return false;
        return true;
    });
}

/** The variable names present in the log, in alphabetical order. */
export function logNames(entries: readonly LogEntry[]): string[] {
    return [...new Set(entries.map((e) => e.name))].sort((a, b) => a.localeCompare(b));
}

/** The chart of `entries` (already selected): one series per name, at their `unix_time`. */
export function logChart(
    entries: readonly LogEntry[],
    names: readonly string[],
): { store: SampleStore; defs: SeriesDef[] } {
    const defs: SeriesDef[] = [];
    const series: { key: string; points: [number, number | null][] }[] = [];
    for (const name of names) {
        const own = entries.filter((e) => e.name === name);
        const varType = own[0]?.varType ?? 0;
        const points: [number, number | null][] = [];
        for (const e of own) {
            const value = Number(e.value);
            if (e.value.trim() !== '' && Number.isFinite(value))
                points.push([e.unixTime * 1000, value]);
        }
        defs.push({ key: name, name, unit: '', step: isStepTypeCode(varType), varType });
        series.push({ key: name, points });
    }
    return { store: storeOf(series), defs };
}
