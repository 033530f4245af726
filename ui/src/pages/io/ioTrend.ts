/**
 * The I/O page's trends: the page's own 3 s readings kept for the session of the device (an
 * hour), a 5-minute sparkline under each analog input, and the chart of every analog input
 * to which digital inputs and outputs can be added as steps.
 */
import { DeviceConstants as C } from '../../generated/deviceConstants';
import type { IoStatus } from '../../model/records';
import { el } from '../../shell/dom';
import { keptForSession } from '../shared/sessionKept';
import { TrendChart } from '../shared/trendChart';
import { openTrendDialog, type TrendDialog } from '../shared/trendDialog';
import { SampleStore, type SeriesDef } from '../shared/trendSeries';

export const IO_TREND_KEEP_MS = 3_600_000;
export const SPARK_WINDOW_MS = 300_000;

export function ioSamples(periodMs: number): SampleStore {
    return keptForSession(
        'io-trend',
        () => new SampleStore(IO_TREND_KEEP_MS, Math.ceil(IO_TREND_KEEP_MS / periodMs) + 1),
    );
}

const ainKey = (i: number): string => `ain${String(i)}`;
const dinKey = (i: number): string => `din${String(i)}`;
const doutKey = (i: number): string => `dout${String(i)}`;

/** Every value of a reading: analog inputs in V or mA, digital points as 0/1. */
export function ioSample(live: IoStatus): Map<string, number> {
    const values = new Map<string, number>();
    for (let i = 0; i < C.ANALOG_INPUT_COUNT; i++) values.set(ainKey(i), (live.ain[i] ?? 0) / 1000);
    for (let i = 0; i < C.DIGITAL_INPUT_COUNT; i++)
        values.set(dinKey(i), live.din[i] === true ? 1 : 0);
    for (let i = 0; i < C.DIGITAL_OUTPUT_COUNT; i++) {
        values.set(doutKey(i), live.dout[i] === true ? 1 : 0);
    }
    return values;
}

/** The keys of every point, for a reading that failed. */
export function ioKeys(): string[] {
    const keys: string[] = [];
    for (let i = 0; i < C.ANALOG_INPUT_COUNT; i++) keys.push(ainKey(i));
    for (let i = 0; i < C.DIGITAL_INPUT_COUNT; i++) keys.push(dinKey(i));
    for (let i = 0; i < C.DIGITAL_OUTPUT_COUNT; i++) keys.push(doutKey(i));
    return keys;
}

export function ainSeries(i: number, current: boolean): SeriesDef {
    return {
        key: ainKey(i),
        name: `AIn ${String(i)}`,
        unit: current ? 'mA' : 'V',
        step: false,
        varType: C.TYPE_FLOAT,
        format: (v) => v.toFixed(2),
    };
}

function digitalSeries(kind: 'din' | 'dout', i: number): SeriesDef {
    return {
        key: kind === 'din' ? dinKey(i) : doutKey(i),
        name: `${kind === 'din' ? 'In' : 'Out'} ${String(i)}`,
        unit: '',
        step: true,
        varType: C.TYPE_UINT,
    };
}

export interface IoTrendOptions {
    store: SampleStore;
    timezone: () => number;
    /** Which points exist now, and whether each analog input is a current input. */
    shown(): { ain: boolean[]; din: boolean[]; dout: boolean[]; current: boolean[] };
}

/** The sparkline of analog input `i`; a click opens the chart of all of them. */
export function sparkline(i: number, options: IoTrendOptions, onOpen: () => void): TrendChart {
    const chart = new TrendChart({
        store: options.store,
        defs: [ainSeries(i, options.shown().current[i] === true)],
        timezone: options.timezone,
        live: true,
        windowMs: SPARK_WINDOW_MS,
        compact: true,
        id: `ain-spark-${String(i)}`,
    });
    chart.element.title = 'Ver el gráfico de las entradas analógicas';
    chart.element.addEventListener('click', onOpen);
    return chart;
}

/** The chart of every analog input shown, with checkboxes adding digital points as steps. */
export function openIoChart(options: IoTrendOptions): TrendDialog {
    const shown = options.shown();
    const extra = new Set<string>();
    const defs = (): SeriesDef[] => {
        const list: SeriesDef[] = [];
        shown.ain.forEach((exists, i) => {
            if (exists) list.push(ainSeries(i, shown.current[i] === true));
        });
        for (const kind of ['din', 'dout'] as const) {
            shown[kind].forEach((exists, i) => {
                const def = digitalSeries(kind, i);
                if (exists && extra.has(def.key)) list.push(def);
            });
        }
        return list;
    };
    const dialog = openTrendDialog('Entradas analógicas', 'io-trend-dialog', {
        store: options.store,
        defs: defs(),
        timezone: options.timezone,
        live: true,
        csvName: 'tendencia-io.csv',
    });
    const boxes = el('div', { className: 'io-trend-points' });
    for (const kind of ['din', 'dout'] as const) {
        shown[kind].forEach((exists, i) => {
            if (!exists) return;
            const def = digitalSeries(kind, i);
            const box = el('input', { type: 'checkbox', dataset: { key: def.key } });
            box.addEventListener('change', () => {
                if (box.checked) extra.add(def.key);
                else extra.delete(def.key);
                dialog.chart.setDefs(defs());
            });
            boxes.append(el('label', { className: 'io-trend-point' }, box, def.name));
        });
    }
    dialog.chart.element.append(
        el('div', { className: 'io-trend-add' }, el('span', { text: 'Agregar:' }), boxes),
    );
    return dialog;
}
