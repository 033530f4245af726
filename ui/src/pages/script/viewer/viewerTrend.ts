/**
 * The viewer's trend: the readings the viewer makes anyway, kept for the open session of the
 * device (up to an hour at the reading period), and the chart of up to 8 selected rows.
 */
import { keptForSession } from '../../shared/sessionKept';
import { SampleStore, isStepType, type SeriesDef } from '../../shared/trendSeries';
import { formatValue } from './format';
import { typeCode, type ViewerRow } from './rows';

export const TREND_MAX_SERIES = 8;
export const TREND_KEEP_MS = 3_600_000;

/** The samples of this session's viewer readings. */
export function viewerSamples(periodMs: number): SampleStore {
    return keptForSession(
        'viewer-trend',
        () => new SampleStore(TREND_KEEP_MS, Math.ceil(TREND_KEEP_MS / periodMs) + 1),
    );
}

/** The number a reading shows in the viewer's decimal cell (a signed int as signed, a float to 4 places). */
export function shownNumber(row: ViewerRow, raw: number): number {
    return Number(formatValue(row, raw).decimal);
}

export function viewerDefs(rows: readonly ViewerRow[]): SeriesDef[] {
    return rows.slice(0, TREND_MAX_SERIES).map((row) => ({
        key: row.name,
        name: row.name,
        unit: '',
        step: row.bit >= 0 || isStepType(row.type),
        varType: typeCode(row.type),
        format: (v: number) => (row.type === 'float' ? v.toFixed(4) : String(v)),
    }));
}
