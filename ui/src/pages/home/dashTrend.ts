/**
 * The Dashboard's trends: battery percentage and the WAN signal from the status readings the
 * page makes anyway, kept for the session of the device; a sparkline in each card and, on a
 * click, the chart.
 */
import { DeviceConstants as C } from '../../generated/deviceConstants';
import type { StatusRecord } from '../../model/records';
import { keptForSession } from '../shared/sessionKept';
import { TrendChart } from '../shared/trendChart';
import { openTrendDialog, type TrendDialog } from '../shared/trendDialog';
import { SampleStore, type SeriesDef } from '../shared/trendSeries';

export const DASH_TREND_KEEP_MS = 12 * 3_600_000;
const SPARK_WINDOW_MS = 15 * 60_000;

export const BATTERY_SERIES: SeriesDef = {
    key: 'battery',
    name: 'Batería',
    unit: '%',
    step: true,
    varType: C.TYPE_UINT,
};

export const SIGNAL_SERIES: SeriesDef = {
    key: 'signal',
    name: 'Señal WAN',
    unit: 'dBm',
    step: true,
    varType: C.TYPE_INT,
};

export function dashSamples(): SampleStore {
    return keptForSession('dash-trend', () => new SampleStore(DASH_TREND_KEEP_MS, 20_000));
}

/** The values of one status reading; the signal only when the status gives one. */
export function statusSample(status: StatusRecord): Map<string, number | null> {
    const values = new Map<string, number | null>();
    values.set(BATTERY_SERIES.key, status.batteryPercentage);
    const signal = status.modem?.signal ?? null;
    if (signal !== null) values.set(SIGNAL_SERIES.key, signal);
    return values;
}

export class DashTrends {
    readonly battery: TrendChart;
    readonly signal: TrendChart;
    private dialog: TrendDialog | null = null;

    constructor(
        private readonly store: SampleStore,
        private readonly timezone: () => number,
    ) {
        this.battery = this.spark(BATTERY_SERIES, 'dash-battery-trend');
        this.signal = this.spark(SIGNAL_SERIES, 'dash-signal-trend');
    }

    private spark(def: SeriesDef, id: string): TrendChart {
        const chart = new TrendChart({
            store: this.store,
            defs: [def],
            timezone: this.timezone,
            live: true,
            windowMs: SPARK_WINDOW_MS,
            compact: true,
            height: 24,
            id,
        });
        chart.element.title = `Ver el gráfico: ${def.name}`;
        chart.element.addEventListener('click', () => {
            this.open(def);
        });
        return chart;
    }

    private open(def: SeriesDef): void {
        if (this.dialog !== null && !this.dialog.closed) return;
        this.dialog = openTrendDialog(def.name, 'dash-trend-dialog', {
            store: this.store,
            defs: [def],
            timezone: this.timezone,
            live: true,
            windowMs: SPARK_WINDOW_MS,
            csvName: def.key === 'battery' ? 'tendencia-bateria.csv' : 'tendencia-senal.csv',
        });
    }

    /** A reading (null: it failed) goes into the samples and the charts that are seen. */
    add(status: StatusRecord | null): void {
        if (status === null) this.store.addFailure(Date.now(), this.store.keys());
        else this.store.add(Date.now(), statusSample(status));
        this.battery.refresh();
        this.signal.refresh();
        if (this.dialog !== null && !this.dialog.closed) this.dialog.chart.refresh();
    }

    /** Whether any reading gave a signal (the WAN card shows its sparkline only then). */
    get hasSignal(): boolean {
        return (this.store.column(SIGNAL_SERIES.key) ?? []).some((v) => typeof v === 'number');
    }

    destroy(): void {
        this.battery.destroy();
        this.signal.destroy();
        this.dialog?.close();
    }
}
