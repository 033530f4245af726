/**
 * I/O page: live digital inputs, outputs (switchable) and analog inputs, and the `io`
 * module (analog input types, LED drivers, debounce times).
 */
import { PageChanges } from '../shared/pageChanges';
import { DeviceConstants as C } from '../../generated/deviceConstants';
import { LED_CONFIG_LABELS } from '../../model/labels';
import { readIoStatus, readStatus, type IoStatus } from '../../model/records';
import { session } from '../../session';
import { showFailure } from '../../shell/ui';
import { el, setData, setText } from '../../shell/dom';
import { deviceTimezone } from '../shared/deviceTimezone';
import { startPeriodic } from '../shared/periodic';
import type { TrendChart } from '../shared/trendChart';
import type { TrendDialog } from '../shared/trendDialog';
import {
    ioKeys,
    ioSample,
    ioSamples,
    openIoChart,
    sparkline,
    type IoTrendOptions,
} from './ioTrend';
import {
    actionBar,
    card,
    FieldError,
    field,
    numberInput,
    readNumberField,
    selectInput,
    selectValue,
    selectedNumber,
    statusNotes,
    switchControl,
} from '../shared/controls';
import {
    ANALOG_TYPE_OPTIONS,
    analogMask,
    analogView,
    ioWrapper,
    pointsOf,
    readIoModule,
    type IoSettings,
    type PointLayout,
    type PointSource,
} from './points';

export const IO_REFRESH_MS = 3000;
export const OUTPUT_NOTE_MS = 2000;
export const NO_LIVE_STATUS = 'Actualizar firmware para ver estado en vivo de I/O';
const NOT_AVAILABLE = 'No disp.';
const NO_VALUE = '—';

interface IoMemory {
    identity: string;
    settings: IoSettings | null;
    points: PointSource | null;
    live: IoStatus | null;
}

let memory: IoMemory | null = null;

function ioMemory(identity: string): IoMemory {
    if (memory?.identity !== identity) {
        memory = { identity, settings: null, points: null, live: null };
    }
    return memory;
}

/** Forgets what the page kept (tests). */
export function resetIoMemory(): void {
    memory = null;
}

const DEBOUNCE_BOUNDS = { min: 0 };

/** A bar's fill, written only when it moved (an equal write still costs a style pass). */
function setWidth(bar: HTMLElement, percent: number): void {
    const width = `${String(percent)}%`;
    if (bar.style.width !== width) bar.style.width = width;
}

export function mount(container: HTMLElement): () => void {
    const kept = ioMemory(session.identity);
    const kind = session.kind;
    const connected = kind === 'tcp' || kind === 'thingsboard' || kind === 'bt' || kind === 'mqtt';
    let alive = true;
    let hours = 0;
    const samples = ioSamples(IO_REFRESH_MS);
    let layout: PointLayout | null = null;
    let chartDialog: TrendDialog | null = null;
    const trendOptions: IoTrendOptions = {
        store: samples,
        timezone: () => hours,
        shown: () => {
            const all = (n: number): boolean[] => Array.from({ length: n }, () => true);
            const type = kept.live?.analogInputsType ?? 0;
            return {
                ain: layout?.ain ?? all(C.ANALOG_INPUT_COUNT),
                din: layout?.din ?? all(C.DIGITAL_INPUT_COUNT),
                dout: layout?.dout ?? all(C.DIGITAL_OUTPUT_COUNT),
                current: Array.from(
                    { length: C.ANALOG_INPUT_COUNT },
                    (_, i) => ((type >> i) & 1) === 1,
                ),
            };
        },
    };
    const openChart = (): void => {
        if (chartDialog !== null && !chartDialog.closed) return;
        chartDialog = openIoChart(trendOptions);
    };
    const sparks: TrendChart[] = [];

    // ----- layout --------------------------------------------------------------------------

    const dinRows: HTMLElement[] = [];
    const dinPills: HTMLElement[] = [];
    const debounce: HTMLInputElement[] = [];
    for (let i = 0; i < C.DIGITAL_INPUT_COUNT; i++) {
        const pill = el('span', {
            id: `din-pill-${String(i)}`,
            className: 'io-pill',
            text: NO_VALUE,
        });
        const input = numberInput(`deb-${String(i)}`, DEBOUNCE_BOUNDS);
        input.classList.add('io-debounce');
        input.setAttribute('aria-label', `Debounce In ${String(i)} (ms)`);
        dinPills.push(pill);
        debounce.push(input);
        dinRows.push(
            el(
                'div',
                { id: `din-row-${String(i)}`, className: 'io-row' },
                el('span', { className: 'io-name', text: `In ${String(i)}` }),
                pill,
                el('span', { className: 'io-debounce-field' }, input, el('span', { text: 'ms' })),
            ),
        );
    }

    const doutRows: HTMLElement[] = [];
    const switches: HTMLInputElement[] = [];
    for (let i = 0; i < C.DIGITAL_OUTPUT_COUNT; i++) {
        const sw = switchControl(`dout-${String(i)}`, '');
        sw.input.setAttribute('aria-label', `Out ${String(i)}`);
        const n = i;
        sw.input.addEventListener('change', () => {
            void switchOutput(n, sw.input);
        });
        switches.push(sw.input);
        doutRows.push(
            el(
                'div',
                { id: `dout-row-${String(i)}`, className: 'io-row' },
                el('span', { className: 'io-name', text: `Out ${String(i)}` }),
                sw.node,
            ),
        );
    }

    const ledOptions = [...LED_CONFIG_LABELS.entries()];
    const ledGreen = selectInput('led-green', ledOptions);
    const ledRed = selectInput('led-red', ledOptions);

    const ainBlocks: HTMLElement[] = [];
    const aiTypes: HTMLSelectElement[] = [];
    const ainValues: HTMLElement[] = [];
    const ainBars: HTMLElement[] = [];
    for (let i = 0; i < C.ANALOG_INPUT_COUNT; i++) {
        const type = selectInput(`ai-type-${String(i)}`, ANALOG_TYPE_OPTIONS);
        type.setAttribute('aria-label', `Tipo AIn ${String(i)}`);
        const fill = el('div', { id: `ain-bar-${String(i)}`, className: 'io-bar-fill' });
        const valueText = el('span', {
            id: `ain-value-${String(i)}`,
            className: 'io-bar-text',
            text: NO_VALUE,
        });
        aiTypes.push(type);
        ainValues.push(valueText);
        ainBars.push(fill);
        const spark = connected ? sparkline(i, trendOptions, openChart) : null;
        if (spark !== null) sparks.push(spark);
        ainBlocks.push(
            el(
                'div',
                { id: `ain-row-${String(i)}`, className: 'io-ain' },
                el(
                    'div',
                    { className: 'io-ain-head' },
                    el('span', { className: 'io-name', text: `AIn ${String(i)}` }),
                    type,
                ),
                // The value beside its bar, never under the bar's marker.
                el(
                    'div',
                    { className: 'io-bar-row' },
                    el('div', { className: 'io-bar' }, fill),
                    valueText,
                ),
                spark?.element ?? null,
            ),
        );
    }

    const status = statusNotes('io-status');
    const actions = actionBar(
        kind === 'offline',
        status,
        () => {
            void load();
        },
        () => {
            void save();
        },
    );

    container.classList.add('device-page', 'io-page');
    container.replaceChildren(
        el(
            'div',
            { className: 'io-grid' },
            card('Entradas digitales', el('div', { className: 'io-list' }, ...dinRows)),
            card(
                'Salidas digitales',
                el('div', { className: 'io-list' }, ...doutRows),
                el('h4', { className: 'card-subtitle', text: 'Configuración de LEDs' }),
                el(
                    'div',
                    { className: 'field-pair' },
                    field('led-green', 'LED verde', ledGreen),
                    field('led-red', 'LED rojo', ledRed),
                ),
            ),
            card('Entradas analógicas', el('div', { className: 'io-ain-list' }, ...ainBlocks)),
        ),
        actions.node,
    );

    // ----- painting ------------------------------------------------------------------------

    const layOut = (points: PointLayout): void => {
        layout = points;
        points.din.forEach((exists, i) => {
            const row = dinRows[i];
            if (row) row.hidden = !exists;
        });
        points.dout.forEach((exists, i) => {
            const row = doutRows[i];
            if (row) row.hidden = !exists;
        });
        points.ain.forEach((exists, i) => {
            const block = ainBlocks[i];
            if (block) block.hidden = !exists;
        });
    };

    const fillSettings = (settings: IoSettings): void => {
        aiTypes.forEach((select, i) => {
            selectValue(select, (settings.analogInputsType >> i) & 1);
        });
        selectValue(ledGreen, settings.greenLed);
        selectValue(ledRed, settings.redLed);
        debounce.forEach((input, i) => {
            input.value = String(settings.debounce[i] ?? 0);
            input.classList.remove('invalid');
        });
    };

    /** Every live value shows `text` ("—" without live status, "No disp." offline). */
    const paintNoLive = (text: string): void => {
        dinPills.forEach((pill, i) => {
            setText(pill, text);
            dinRows[i]?.classList.remove('on');
        });
        ainValues.forEach((node, i) => {
            setText(node, text);
            const bar = ainBars[i];
            if (bar) setWidth(bar, 0);
        });
    };

    const paintLive = (live: IoStatus): void => {
        dinPills.forEach((pill, i) => {
            const on = live.din[i] === true;
            setText(pill, on ? 'ON' : 'OFF');
            setData(pill, 'on', on ? '1' : '0');
            dinRows[i]?.classList.toggle('on', on);
        });
        switches.forEach((sw, i) => {
            // A switch whose own write is running stays where the user put it.
            if (!sw.disabled) sw.checked = live.dout[i] === true;
        });
        ainValues.forEach((node, i) => {
            const view = analogView(live.ain[i] ?? 0, ((live.analogInputsType >> i) & 1) === 1);
            setText(node, view.text);
            const bar = ainBars[i];
            if (bar) setWidth(bar, view.percent);
        });
    };

    /** A new reading (or a failed one, null) goes to the trend, drawn where it is seen. */
    const sampleLive = (live: IoStatus | null): void => {
        if (live === null) samples.addFailure(Date.now(), ioKeys());
        else samples.add(Date.now(), ioSample(live));
        for (const spark of sparks) spark.refresh();
        if (chartDialog !== null && !chartDialog.closed) chartDialog.chart.refresh();
    };

    // ----- operations ----------------------------------------------------------------------

    /** What the user changed and has not applied (the output switches act at once). */
    let changes: PageChanges | null = null;

    const load = async (): Promise<void> => {
        status.set('Cargando…');
        const summary = session.statusSummary;
        if (summary !== null) layOut(pointsOf(summary));
        if (!connected) {
            paintNoLive(NOT_AVAILABLE);
            try {
                const settings = readIoModule(await session.getConfig('io'));
                if (!alive) return;
                kept.settings = settings;
                fillSettings(settings);
                changes?.markClean();
                status.note('Listo');
            } catch (failure: unknown) {
                if (alive) showFailure(status.set, failure);
            }
            return;
        }
        const [io, st, live] = await Promise.allSettled([
            session.getConfig('io'),
            session.getStatus(),
            session.getIoStatus(),
        ]);
        if (!alive) return;
        if (io.status === 'fulfilled') {
            kept.settings = readIoModule(io.value);
            fillSettings(kept.settings);
            changes?.markClean();
        }
        if (st.status === 'fulfilled') {
            const record = readStatus(st.value);
            kept.points = { model: record.model, ext0: record.ext0, ext1: record.ext1 };
            layOut(pointsOf(kept.points));
        }
        if (live.status === 'rejected') {
            paintNoLive(NO_VALUE);
            status.set(NO_LIVE_STATUS, 'err');
            return;
        }
        kept.live = readIoStatus(live.value);
        paintLive(kept.live);
        sampleLive(kept.live);
        if (io.status === 'rejected') {
            showFailure(status.set, io.reason);
        } else if (st.status === 'rejected') {
            showFailure(status.set, st.reason);
        } else {
            status.note('Listo');
        }
    };

    const save = async (): Promise<boolean> => {
        actions.save.disabled = true;
        try {
            const settings: IoSettings = {
                analogInputsType: analogMask(aiTypes.map((s) => s.value === '1')),
                greenLed: selectedNumber(ledGreen),
                redLed: selectedNumber(ledRed),
                debounce: debounce.map((input, i) =>
                    readNumberField(input, `Debounce In ${String(i)}`, DEBOUNCE_BOUNDS),
                ),
            };
            status.set('Guardando…');
            await session.setConfig('io', ioWrapper(settings));
            if (!alive) return true;
            kept.settings = settings;
            changes?.markClean();
            status.note('Guardado');
            return true;
        } catch (failure: unknown) {
            if (alive) {
                if (failure instanceof FieldError) status.set(failure.message, 'err');
                else showFailure(status.set, failure);
            }
            return false;
        } finally {
            actions.save.disabled = false;
        }
    };

    const switchOutput = async (n: number, sw: HTMLInputElement): Promise<void> => {
        const state = sw.checked ? 1 : 0;
        sw.disabled = true;
        try {
            await session.setDout(n, state);
            if (!alive) return;
            status.note(`OUT${String(n)} ${state === 1 ? 'encendida' : 'apagada'}`, OUTPUT_NOTE_MS);
        } catch (failure: unknown) {
            sw.checked = state !== 1;
            if (alive) showFailure(status.set, failure);
        } finally {
            sw.disabled = false;
        }
    };

    const refreshLive = async (): Promise<void> => {
        try {
            const live = readIoStatus(await session.getIoStatus());
            if (!alive) return;
            kept.live = live;
            paintLive(live);
            sampleLive(live);
        } catch {
            // A missed reading is not shown (the trend leaves a gap); the next one may arrive.
            if (alive) sampleLive(null);
        }
    };

    // ----- start ---------------------------------------------------------------------------

    layOut(pointsOf(kept.points ?? session.statusSummary));
    if (kept.settings !== null) fillSettings(kept.settings);
    if (!connected) paintNoLive(NOT_AVAILABLE);
    else if (kept.live !== null) paintLive(kept.live);
    changes = new PageChanges({
        root: container,
        apply: save,
        ignore: (control) => switches.includes(control as HTMLInputElement),
    });
    void load();
    if (connected) {
        void deviceTimezone().then((h) => {
            hours = h;
        });
    }
    const periodic = connected ? startPeriodic(IO_REFRESH_MS, refreshLive) : null;

    return () => {
        alive = false;
        periodic?.stop();
        status.dispose();
        for (const spark of sparks) spark.destroy();
        chartDialog?.close();
        changes.dispose();
    };
}
