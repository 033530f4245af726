/**
 * A trend chart on uPlot: time in the device's local time on the x axis, one line per series
 * (whole numbers and bits as steps, floats as lines), a gap where a reading failed, the
 * nearest sample's value and time on hover, pause/resume, the window "1 min / 5 min /
 * 15 min / 1 h" (live charts) and "Exportar CSV" of the samples shown.
 *
 * The chart draws only while it is on screen and not paused: `refresh()` after new samples
 * does nothing else, and the drawing catches up when the chart is seen again. It keeps no
 * timer of its own. The element (class `trend-chart`) exposes what it draws as `trendSeries`.
 */
import type uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';
import '../../styles/trend.css';
import { button, el, setText } from '../../shell/dom';
import { showFailure, statusLine } from '../../shell/ui';
import { saveTextFile } from './saveText';
import { samplesCsv } from './trendCsv';
import {
    deviceDate,
    deviceTimeText,
    type SampleStore,
    type SeriesDef,
    type TrendSeries,
} from './trendSeries';

export const TREND_WINDOWS: readonly (readonly [ms: number, label: string])[] = [
    [60_000, '1 min'],
    [300_000, '5 min'],
    [900_000, '15 min'],
    [3_600_000, '1 h'],
];

export interface TrendChartElement extends HTMLElement {
    /** The series as drawn now (within the shown time range), for tests. */
    readonly trendSeries: TrendSeries[];
}

export interface TrendChartOptions {
    store: SampleStore;
    defs: readonly SeriesDef[];
    /** Hours east of UTC of the device's clock. */
    timezone(): number;
    /** Live: the newest samples within the chosen window. Otherwise every sample is shown. */
    live: boolean;
    windowMs?: number;
    /** File name proposed by "Exportar CSV". */
    csvName?: string;
    /** A sparkline: no tools, axes, legend or cursor. */
    compact?: boolean;
    height?: number;
    id?: string;
}

const PALETTE = [
    '--trend-1',
    '--trend-2',
    '--trend-3',
    '--trend-4',
    '--trend-5',
    '--trend-6',
    '--trend-7',
    '--trend-8',
];

/** The least span a live chart shows, so that its first samples do not fill the width. */
const MIN_SPAN_MS = 10_000;

const two = (n: number): string => String(n).padStart(2, '0');

// uPlot is loaded with the first chart drawn: a page that never shows one never loads it.
let UPlot: typeof uPlot | null = null;
let loading: Promise<typeof uPlot> | null = null;
function loadUplot(): Promise<typeof uPlot> {
    loading ??= import('uplot').then((module) => {
        UPlot = module.default;
        return UPlot;
    });
    return loading;
}

/** Axis labels in device time: seconds where a split falls within a minute, the date on long spans. */
function axisLabels(splits: number[], span: number, hours: number): string[] {
    const seconds = splits.some((ms) => ms % 60_000 !== 0);
    return splits.map((ms) => {
        const d = new Date(ms + hours * 3_600_000);
        const hm = `${two(d.getUTCHours())}:${two(d.getUTCMinutes())}`;
        if (span > 2 * 86_400_000)
            return `${two(d.getUTCDate())}/${two(d.getUTCMonth() + 1)} ${hm}`;
        return seconds ? `${hm}:${two(d.getUTCSeconds())}` : hm;
    });
}

export class TrendChart {
    readonly element: TrendChartElement;
    private readonly plotBox: HTMLElement;
    private readonly statusNode: HTMLElement | null = null;
    private readonly pauseButton: HTMLButtonElement | null = null;
    private plot: uPlot | null = null;
    private defs: readonly SeriesDef[];
    private windowMs: number;
    private paused = false;
    private visible = false;
    private dirty = true;
    private destroyed = false;
    private readonly intersection: IntersectionObserver | null;
    private readonly resize: ResizeObserver | null;
    private readonly scheme: MediaQueryList | null;
    private readonly onScheme = (): void => {
        this.rebuild();
    };

    constructor(private readonly options: TrendChartOptions) {
        this.defs = options.defs;
        this.windowMs = options.windowMs ?? 300_000;
        this.plotBox = el('div', { className: 'trend-plot' });
        const root = el('div', {
            className: options.compact === true ? 'trend-chart trend-compact' : 'trend-chart',
        });
        if (options.id !== undefined) root.id = options.id;
        if (options.compact !== true) {
            const tools = el('div', { className: 'trend-tools' });
            if (options.live) {
                const select = el('select', { className: 'trend-window' });
                select.setAttribute('aria-label', 'Ventana');
                for (const [ms, label] of TREND_WINDOWS) {
                    const option = el('option', { text: label });
                    option.value = String(ms);
                    option.selected = ms === this.windowMs;
                    select.append(option);
                }
                select.addEventListener('change', () => {
                    this.windowMs = Number(select.value);
                    this.dirty = true;
                    this.draw();
                });
                const pause = button('Pausar', { className: 'small trend-pause' }, () => {
                    this.setPaused(!this.paused);
                });
                this.pauseButton = pause;
                tools.append(
                    el('span', { className: 'trend-label', text: 'Ventana' }),
                    select,
                    pause,
                );
            }
            tools.append(
                button('Exportar CSV', { className: 'small trend-export' }, () => {
                    void this.exportCsv();
                }),
            );
            this.statusNode = el('span', { className: 'trend-status' });
            tools.append(this.statusNode);
            root.append(tools);
        }
        // The plot's room is held before it is drawn, so that the observer can see it come
        // into view.
        this.plotBox.style.minHeight = `${String(this.size().height)}px`;
        root.append(this.plotBox);
        Object.defineProperty(root, 'trendSeries', { get: () => this.drawnSeries() });
        this.element = root as unknown as TrendChartElement;

        this.intersection =
            typeof IntersectionObserver === 'function'
                ? new IntersectionObserver((entries) => {
                      for (const entry of entries) this.visible = entry.isIntersecting;
                      if (this.visible) this.draw();
                  })
                : null;
        // Where no observer can tell (a test document without layout), nothing is drawn.
        this.intersection?.observe(this.plotBox);
        this.resize =
            typeof ResizeObserver === 'function'
                ? new ResizeObserver(() => {
                      this.fit();
                  })
                : null;
        this.resize?.observe(this.plotBox);
        this.scheme =
            typeof window.matchMedia === 'function'
                ? window.matchMedia('(prefers-color-scheme: dark)')
                : null;
        this.scheme?.addEventListener('change', this.onScheme);
    }

    get isPaused(): boolean {
        return this.paused;
    }

    setPaused(paused: boolean): void {
        this.paused = paused;
        if (this.pauseButton !== null) setText(this.pauseButton, paused ? 'Reanudar' : 'Pausar');
        this.element.classList.toggle('paused', paused);
        if (!paused) this.draw();
    }

    /** Shows other series (or the same ones after the store changed shape). */
    setDefs(defs: readonly SeriesDef[]): void {
        this.defs = defs;
        this.rebuild();
    }

    /** New samples are in the store: drawn now if the chart is seen, else when it is. */
    refresh(): void {
        this.dirty = true;
        this.draw();
    }

    destroy(): void {
        this.destroyed = true;
        this.intersection?.disconnect();
        this.resize?.disconnect();
        this.scheme?.removeEventListener('change', this.onScheme);
        this.plot?.destroy();
        this.plot = null;
    }

    // ----- drawing -----------------------------------------------------------------------------

    private get drawable(): boolean {
        return !this.destroyed && this.visible && !this.paused && this.element.isConnected;
    }

    /**
     * The x range shown: live, the window before the newest sample (from the oldest one while
     * the samples span less than the window); otherwise every sample.
     */
    private range(): { min: number; max: number } {
        const times = this.options.store.times;
        const last = times[times.length - 1] ?? Date.now();
        const first = times[0] ?? last;
        if (this.options.live) {
            const min = Math.max(first, last - this.windowMs);
            return { min: Math.min(min, last - MIN_SPAN_MS), max: last };
        }
        return first === last
            ? { min: first - 30_000, max: last + 30_000 }
            : { min: first, max: last };
    }

    private data(): uPlot.AlignedData {
        const store = this.options.store;
        const empty: (number | null | undefined)[] = [];
        return [
            store.times,
            ...this.defs.map((s) => store.column(s.key) ?? empty),
        ] as unknown as uPlot.AlignedData;
    }

    private size(): { width: number; height: number } {
        const width = Math.max(120, Math.floor(this.plotBox.clientWidth || 600));
        const height = this.options.height ?? (this.options.compact === true ? 32 : 260);
        return { width, height };
    }

    private color(i: number): string {
        const style = getComputedStyle(this.element);
        const name = PALETTE[i % PALETTE.length] ?? '--trend-1';
        return style.getPropertyValue(name).trim() || '#14606e';
    }

    private build(UPlotClass: typeof uPlot): uPlot {
        const style = getComputedStyle(this.element);
        const text = style.getPropertyValue('--trend-axis').trim() || '#5d6b7a';
        const grid = style.getPropertyValue('--trend-grid').trim() || '#d5dde5';
        const compact = this.options.compact === true;
        const hours = (): number => this.options.timezone();
        const stepped = UPlotClass.paths.stepped?.({ align: 1 });
        const series: uPlot.Series[] = [
            {
                label: 'Hora',
                value: (_u, v) => (Number.isFinite(v) ? deviceTimeText(v, hours()) : '—'),
            },
            ...this.defs.map((def, i) => ({
                label: def.unit !== '' ? `${def.name} (${def.unit})` : def.name,
                stroke: this.color(i),
                width: compact ? 1 : 1.5,
                spanGaps: false,
                points: { show: false },
                ...(def.step && stepped !== undefined ? { paths: stepped } : {}),
                value: (_u: uPlot, v: number) =>
                    !Number.isFinite(v)
                        ? '—'
                        : def.format !== undefined
                          ? def.format(v)
                          : String(v),
            })),
        ];
        const axis = (): uPlot.Axis => ({
            stroke: text,
            grid: { stroke: grid, width: 1 },
            ticks: { stroke: grid, width: 1 },
        });
        const opts: uPlot.Options = {
            ...this.size(),
            ms: 1,
            tzDate: (ms) => deviceDate(ms, hours()),
            series,
            legend: { show: !compact, live: true },
            cursor: compact
                ? { show: false }
                : { hover: { skip: [undefined, null] }, drag: { x: false, y: false } },
            scales: { x: { time: true } },
            axes: compact
                ? [{ show: false }, { show: false }]
                : [
                      {
                          ...axis(),
                          // Room for "HH:MM:SS" between ticks.
                          space: 90,
                          values: (u, splits) =>
                              axisLabels(
                                  splits,
                                  (u.scales.x?.max ?? 0) - (u.scales.x?.min ?? 0),
                                  hours(),
                              ),
                      },
                      { ...axis(), size: 56 },
                  ],
            padding: compact ? [2, 0, 2, 0] : [8, 8, 0, 0],
        };
        return new UPlotClass(opts, this.data(), this.plotBox);
    }

    private rebuild(): void {
        this.plot?.destroy();
        this.plot = null;
        this.dirty = true;
        this.draw();
    }

    /** Draws the store's samples if the chart is seen and there is something new. */
    draw(): void {
        if (!this.dirty || !this.drawable) return;
        if (UPlot === null) {
            void loadUplot().then(() => {
                this.draw();
            });
            return;
        }
        this.dirty = false;
        const range = this.range();
        if (this.plot === null) {
            this.plot = this.build(UPlot);
        } else {
            const plot = this.plot;
            plot.batch(() => {
                plot.setData(this.data(), false);
                plot.setScale('x', range);
            });
            return;
        }
        this.plot.setScale('x', range);
    }

    private fit(): void {
        if (this.plot === null) return;
        const size = this.size();
        if (size.width !== this.plot.width || size.height !== this.plot.height) {
            this.plot.setSize(size);
        }
    }

    // ----- for tests and the CSV ---------------------------------------------------------------

    private drawnSeries(): TrendSeries[] {
        const { min, max } = this.range();
        const store = this.options.store;
        return this.defs.map((def) => {
            const column = store.column(def.key) ?? [];
            const points: [number, number | null][] = [];
            store.times.forEach((time, i) => {
                const v = column[i];
                if (v !== undefined && time >= min && time <= max) points.push([time, v]);
            });
            return { name: def.name, step: def.step, points };
        });
    }

    private async exportCsv(): Promise<void> {
        if (this.statusNode === null) return;
        const status = statusLine(this.statusNode);
        const { min, max } = this.range();
        const csv = samplesCsv(this.options.store, this.defs, min, max, this.options.timezone());
        try {
            const path = await saveTextFile(
                this.options.csvName ?? 'tendencia.csv',
                { name: 'CSV', extension: 'csv' },
                csv.text,
            );
            status(path === null ? '' : 'Exportado', path === null ? undefined : 'ok');
        } catch (failure: unknown) {
            showFailure(status, failure);
        }
    }
}
