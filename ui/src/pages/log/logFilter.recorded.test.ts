/**
 * The Log chart's series and selection built from what the real simulator answers: its log
 * entries, their `unix_time` and the device's own time texts in its time zone.
 */
import { describe, expect, it } from 'vitest';
import { asNumber, asObject } from '../../model/json';
import { recordedAnswer } from '../../testing/recordedAnswers';
import { LOG_CSV_HEADER } from '../shared/logCsv';
import { readLogEntries } from '../shared/logRecords';
import { samplesCsv } from '../shared/trendCsv';
import { deviceInputValue, deviceTimeText, fromDeviceInput } from '../shared/trendSeries';
import { logChart, logNames, selectEntries } from './logFilter';
import { logCsv } from '../shared/logCsv';
import { DeviceConstants as C } from '../../generated/deviceConstants';

const answer = (name: string): unknown => recordedAnswer('trend', name);
const entries = () => [
    ...readLogEntries(answer('logRange')),
    ...readLogEntries(answer('logRangeNext')),
];
const hours = () => asNumber(asObject(answer('ntp')).timezone) ?? 0;

describe('log entries of the simulator as chart series', () => {
    it('the device local time of every unix_time reads exactly as the device writes it', () => {
        const all = entries();
        expect(all).toHaveLength(200);
        for (const e of all) expect(deviceTimeText(e.unixTime * 1000, hours())).toBe(e.time);
    });

    it('whole-number types are steps, floats lines; every logged value of a name is a point', () => {
        const all = entries();
        const names = logNames(all);
        expect(names.length).toBeGreaterThan(3);
        const { store, defs } = logChart(all, names);
        for (const def of defs) {
            const own = all.filter((e) => e.name === def.name);
            const float = ((own[0]?.varType ?? 0) & 0x70) === C.TYPE_FLOAT;
            expect(def.step).toBe(!float);
            const column = store.column(def.key) ?? [];
            const points = store.times
                .map((t, i) => [t, column[i]] as const)
                .filter(([, v]) => v !== undefined);
            expect(points).toEqual(own.map((e) => [e.unixTime * 1000, Number(e.value)]));
        }
        // No failed readings in a log: no gaps.
        expect(defs.every((s) => (store.column(s.key) ?? []).every((v) => v !== null))).toBe(true);
    });

    it('a selection by name and Desde/Hasta keeps exactly those entries, both ends included', () => {
        const all = entries();
        const name = logNames(all)[0] ?? '';
        const own = all.filter((e) => e.name === name);
        const first = own[2];
        const last = own[own.length - 3];
        if (first === undefined || last === undefined) throw new Error('too few entries');
        // The inputs as the user leaves them: device local time to the second.
        const from = fromDeviceInput(deviceInputValue(first.unixTime * 1000, hours()), hours());
        const to = fromDeviceInput(deviceInputValue(last.unixTime * 1000, hours()), hours());
        expect(from).toBe(first.unixTime * 1000);
        expect(to).toBe(last.unixTime * 1000);
        const picked = selectEntries(all, { names: new Set([name]), from, to });
        expect(picked).toEqual(
            all.filter(
                (e) =>
                    e.name === name && e.unixTime >= first.unixTime && e.unixTime <= last.unixTime,
            ),
        );
        expect(picked.length).toBe(own.length - 4);

        // "Exportar selección": the log file's format, exactly those entries, in order.
        const lines = logCsv(picked).text.split('\n');
        expect(lines[0]).toBe(LOG_CSV_HEADER);
        expect(lines.slice(1).map((l) => Number(l.split(';')[0]) - 1)).toEqual(
            picked.map((e) => e.index),
        );
    });

    it("a chart's CSV: one line per sample shown, with the device's time text", () => {
        const all = entries();
        const names = logNames(all).slice(0, 2);
        const { store, defs } = logChart(all, names);
        const csv = samplesCsv(store, defs, -Infinity, Infinity, hours()).text.split('\n');
        const shown = all.filter((e) => names.includes(e.name));
        expect(csv).toHaveLength(shown.length + 1);
        const rows = csv.slice(1).map((l) => l.split(';'));
        expect(new Set(rows.map((r) => `${r[1] ?? ''}@${r[5] ?? ''}`))).toEqual(
            new Set(shown.map((e) => `${e.name}@${String(e.unixTime)}`)),
        );
        for (const r of rows) {
            const e = shown.find((x) => x.name === r[1] && String(x.unixTime) === r[5]);
            expect(r[3]).toBe(e?.time);
        }
    });
});
