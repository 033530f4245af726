/**
 * The viewer's trend built from the real simulator's variable reads: whole-number rows drawn
 * as steps, a failed read a gap, the chart's value the viewer's number.
 */
import { describe, expect, it } from 'vitest';
import { recordedAnswer, recordedFailure } from '../../../testing/recordedAnswers';
import { SampleStore, seriesOf } from '../../shared/trendSeries';
import { formatValue } from './format';
import { requestEntry, systemRows } from './rows';
import { shownNumber, viewerDefs } from './viewerTrend';

function defined<T>(value: T | undefined): T {
    if (value === undefined) throw new Error('missing');
    return value;
}

const rowNamed = (name: string) => {
    const row = systemRows().find((r) => r.name === name);
    if (row === undefined) throw new Error(`no system row ${name}`);
    return row;
};

describe('viewer readings as series', () => {
    it('steps for whole numbers, a gap for the failed read, the numbers the viewer shows', () => {
        const rows = [rowNamed('hours'), rowNamed('unix_ts_utc')];
        expect(rows.map(requestEntry)).toEqual([
            { address: 36, varType: 0, system: true },
            { address: 43, varType: 48, system: true },
        ]);
        const read = recordedAnswer('trend', 'variables') as number[];
        expect(recordedFailure('trend', 'variablesRefused')).not.toBe('');
        const store = new SampleStore(3_600_000, 3601);
        const sample = (values: number[]) =>
            new Map(rows.map((r, i) => [r.name, shownNumber(r, values[i] ?? Number.NaN)]));
        store.add(1_000, sample(read));
        store.addFailure(
            2_000,
            rows.map((r) => r.name),
        );
        store.add(3_000, sample(read.map((v, i) => (i === 0 ? 0 : v))));

        const series = seriesOf(store, viewerDefs(rows));
        expect(series.map((s) => [s.name, s.step])).toEqual(rows.map((r) => [r.name, true]));
        const first = series[0];
        expect(first?.points).toEqual([
            [1_000, Number(formatValue(defined(rows[0]), read[0] ?? 0).decimal)],
            [2_000, null],
            [3_000, 0],
        ]);
        expect(series[1]?.points[0]?.[1]).toBe(
            Number(formatValue(defined(rows[1]), read[1] ?? 0).decimal),
        );
    });

    it('a signed int past 32767 is drawn as the viewer shows it, a float as a line', () => {
        const int = rowNamed('hours');
        expect(shownNumber(int, 40000)).toBe(-25536);
        const [def] = viewerDefs([{ ...int, type: 'float', registers: 2 }]);
        expect(def?.step).toBe(false);
        expect(viewerDefs(Array.from({ length: 12 }, () => int))).toHaveLength(8);
    });
});
