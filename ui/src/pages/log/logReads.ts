/**
 * Range reads of the log, and the entries read for the chart, kept for the open session of the
 * device so that a second chart reads only what the log gained since.
 */
import { session } from '../../session';
import { HTTP_CLASS_SLOTS } from '../../session/limiter';
import { logCsvLine } from '../shared/logCsv';
import { readLogEntries, type LogEntry } from '../shared/logRecords';
import { readInChunks } from '../shared/ranges';
import { keptForSession } from '../shared/sessionKept';

/** Entries one range request asks for. */
export const LOG_CHUNK = 100;
/** Requests in flight during a range read: the command limiter's two HTTP-class slots. */
export const LOG_READS_IN_FLIGHT = HTTP_CLASS_SLOTS;

/** Reads entries first … first+count−1 in chunks; `progress` after each. */
export function readLogRange(
    first: number,
    count: number,
    progress: (read: number, count: number) => void,
): Promise<LogEntry[]> {
    return readInChunks(
        async (from, n) => readLogEntries(await session.getLogRange(from, n)),
        first,
        count,
        LOG_CHUNK,
        progress,
        LOG_READS_IN_FLIGHT,
    );
}

/**
 * As `readLogRange`, but each chunk becomes its file lines (`logCsvLine`) as it arrives, while
 * the other request is still out: the export then only joins them.
 */
export function readLogCsvLines(
    first: number,
    count: number,
    progress: (read: number, count: number) => void,
): Promise<string[]> {
    return readInChunks(
        async (from, n) => readLogEntries(await session.getLogRange(from, n)).map(logCsvLine),
        first,
        count,
        LOG_CHUNK,
        progress,
        LOG_READS_IN_FLIGHT,
    );
}

interface LogCache {
    entries: LogEntry[];
}

const cache = (): LogCache => keptForSession<LogCache>('log-entries', () => ({ entries: [] }));

/** Forgets the kept entries (the log was cleared). */
export function forgetLogEntries(): void {
    cache().entries = [];
}

/**
 * Every entry of a log of `total` entries, oldest first: the kept ones and, read now, those
 * after them. A log that became shorter (cleared, or its oldest entries dropped) is read whole.
 */
export async function wholeLog(
    total: number,
    progress: (read: number, count: number) => void,
): Promise<LogEntry[]> {
    const kept = cache();
    if (kept.entries.length > total) kept.entries = [];
    const have = kept.entries.length;
    if (have < total) {
        const more = await readLogRange(have, total - have, progress);
        // Another read may have filled the cache meanwhile; keep the longer.
        if (kept.entries.length === have) kept.entries = kept.entries.concat(more);
    }
    return kept.entries;
}
