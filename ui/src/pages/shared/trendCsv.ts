/**
 * The CSV of a chart's samples: the log file's format and rules (`logCsv`), one line per
 * sample of each series, oldest first, so a spreadsheet reads it like an exported log.
 */
import { logCsv, type LogCsv } from './logCsv';
import type { LogEntry } from './logRecords';
import { deviceTimeText, type SampleStore, type SeriesDef } from './trendSeries';

/** The samples of `defs` with times within [from, to]; failed readings are left out. */
export function samplesCsv(
    store: SampleStore,
    defs: readonly SeriesDef[],
    from: number,
    to: number,
    hours: number,
): LogCsv {
    const entries: LogEntry[] = [];
    store.times.forEach((time, i) => {
        if (time < from || time > to) return;
        for (const def of defs) {
            const value = store.column(def.key)?.[i];
            if (value === undefined || value === null) continue;
            entries.push({
                index: entries.length,
                name: def.name,
                value: def.format !== undefined ? def.format(value) : String(value),
                time: deviceTimeText(time, hours),
                varType: def.varType,
                unixTime: Math.floor(time / 1000),
            });
        }
    });
    return logCsv(entries);
}
