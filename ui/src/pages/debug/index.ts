/**
 * Debug page: a live console of the device's firmware debug output, read by cursor every
 * 700 ms, with categories, a filter, colours, pause / resume / stop and an auto-stop.
 * The console's lines and state outlive the page (per device identity).
 */
import { session } from '../../session';
import { saveDialog, invoke } from '../../bridge';
import { button, el, setIconFace } from '../../shell/dom';
import { ICONS } from '../../shell/icons';
import { showFailure, statusLine } from '../../shell/ui';
import { readStored, writeStored } from '../../shell/storage';
import { CONNECTED_ONLY, showNotice, sessionConnected } from '../shared/pageParts';
import { startPeriodic, type PeriodicTask } from '../shared/periodic';
import { type ConsoleTheme } from './colors';
import { ConsoleView } from './consoleView';
import {
    appendText,
    consoleState as state,
    FONT_MAX,
    FONT_MIN,
    type ConsoleRun,
} from './consoleState';
import { readDebugChunk } from './records';

export const READ_MS = 700;
export const CURRENT_END = 4294967295;
export const AUTOSTOP_KEY = 'rtu_debug_autostop_s';
/** The longest auto-stop the field takes, in seconds. */
export const AUTOSTOP_MAX_S = 300;
export const THEME_KEY = 'rtu_debug_console_theme';
export const DEBUG_LOG_NAME = 'rtu-debug.log';

export const CATEGORIES: readonly (readonly [label: string, tag: string])[] = [
    ['Debug', 'debug'],
    ['WiFi', 'rtu-wifi'],
    ['Modem', 'modem'],
    ['Master', 'master'],
    ['Bluetooth', 'bluetooth'],
    ['Script', 'script'],
    ['Calendar', 'calendar'],
    ['Flash', 'flash'],
    ['Log', 'log'],
    ['MQTT', 'mqtt'],
    ['IO', 'io'],
    ['OTA', 'ota'],
    ['Modbus', 'modbus'],
    ['NTP', 'ntp'],
    ['I2C', 'i2c'],
    ['ADC', 'adc'],
    ['LoRa', 'lora'],
    ['Energy Meter', 'em'],
    ['Config', 'config'],
    ['Modem Transport', 'modem_transport'],
    ['Webserver', 'webserver'],
    ['Periodic Updates', 'periodic_updates'],
    ['Main', 'main'],
];

/** The stored auto-stop seconds: 30 unless a number of at least 1 is stored. */
export function autoStopSeconds(): number {
    const n = Number(readStored(AUTOSTOP_KEY));
    return readStored(AUTOSTOP_KEY) === null || !Number.isFinite(n) || n < 1 ? 30 : n;
}

/** The next display frame (a short timer where the page is not drawn). */
function nextFrame(run: () => void): number {
    return typeof requestAnimationFrame === 'function'
        ? requestAnimationFrame(run)
        : window.setTimeout(run, 16);
}

function cancelFrame(id: number): void {
    if (typeof cancelAnimationFrame === 'function') cancelAnimationFrame(id);
    else window.clearTimeout(id);
}

const BADGE: Record<ConsoleRun | 'connecting', string> = {
    stopped: 'Detenido',
    connecting: 'Conectando…',
    playing: 'Conectado',
    paused: 'Pausado',
};

export function mount(container: HTMLElement): () => void {
    if (!sessionConnected()) {
        return showNotice(container, null, CONNECTED_ONLY);
    }
    let alive = true;
    const isAlive = (): boolean => alive;
    if (state.identity !== session.identity) {
        state.lines = [];
        state.partial = '';
        state.identity = session.identity;
    }
    let theme: ConsoleTheme = readStored(THEME_KEY) === 'light' ? 'light' : 'dark';

    // ----- layout --------------------------------------------------------------------------

    const play = button('', { id: 'debug-play', className: 'primary small' }, () => {
        void (state.run === 'paused' ? resume() : start());
    });
    setIconFace(play, '▶', ICONS.play, 'Iniciar');
    const pause = button('', { id: 'debug-pause', className: 'small' }, () => {
        pauseReading();
    });
    setIconFace(pause, '⏸', ICONS.pause, 'Pausar');
    const stop = button('', { id: 'debug-stop', className: 'small' }, () => {
        stopConsole();
    });
    setIconFace(stop, '⏹', ICONS.stop, 'Detener');
    const badge = el('span', { id: 'debug-conn-state', className: 'badge', text: 'Detenido' });
    const countdown = el('span', {
        id: 'debug-countdown',
        className: 'muted debug-countdown',
        text: '',
    });
    const timeout = el('input', { id: 'debug-timeout', type: 'number' });
    timeout.min = '5';
    timeout.max = String(AUTOSTOP_MAX_S);
    timeout.value = String(autoStopSeconds());
    const saveTimeout = button('Guardar', { className: 'small' }, () => {
        storeTimeout();
    });
    const consoleNode = el('div', {
        id: 'debug-console',
        className: 'debug-console',
        attrs: { role: 'log' },
    });
    const themeButton = button('', { className: 'small' }, () => {
        theme = theme === 'dark' ? 'light' : 'dark';
        writeStored(THEME_KEY, theme);
        paintTheme();
        redraw();
    });
    const filter = el('input', { id: 'debug-filter-text', type: 'text' });
    filter.placeholder = 'Buscar texto…';
    filter.addEventListener('input', () => {
        redraw();
    });
    const autoScroll = el('input', { type: 'checkbox', id: 'debug-autoscroll' });
    autoScroll.checked = true;
    const smaller = button(
        'Fuente −',
        { title: 'Reducir tamaño de fuente', className: 'small' },
        () => {
            state.fontSize = Math.max(FONT_MIN, state.fontSize - 1);
            paintFont();
        },
    );
    const larger = button(
        'Fuente +',
        { title: 'Aumentar tamaño de fuente', className: 'small' },
        () => {
            state.fontSize = Math.min(FONT_MAX, state.fontSize + 1);
            paintFont();
        },
    );
    const clearConsole = button('Borrar consola', { className: 'small' }, () => {
        state.lines = [];
        redraw();
    });
    const saveLog = button('Guardar log…', { className: 'small' }, () => {
        void saveConsole();
    });
    const statusNode = el('div', { id: 'debug-status' });
    const status = statusLine(statusNode);

    const boxes = CATEGORIES.map(([label, tag]) => {
        const box = el('input', { type: 'checkbox', attrs: { 'data-tag': tag } });
        box.checked = true;
        box.addEventListener('change', () => {
            void categoryChanged(tag, box.checked);
        });
        return el(
            'label',
            { className: 'debug-category', title: `+${tag}# / -${tag}#` },
            box,
            ` ${label}`,
        );
    });

    container.replaceChildren(
        el(
            'div',
            { className: 'debug-layout' },
            el(
                'section',
                { className: 'card' },
                el(
                    'div',
                    { className: 'debug-controls' },
                    play,
                    pause,
                    stop,
                    badge,
                    countdown,
                    el(
                        'span',
                        { className: 'debug-timeout' },
                        el('label', {
                            text: 'Auto-stop al salir',
                            attrs: { for: 'debug-timeout' },
                        }),
                        timeout,
                        saveTimeout,
                    ),
                ),
                el('div', { className: 'debug-console-head' }, themeButton),
                consoleNode,
                statusNode,
            ),
            el(
                'section',
                { className: 'card debug-side' },
                el('label', { text: 'Filtrar consola', attrs: { for: 'debug-filter-text' } }),
                filter,
                el('h3', { className: 'card-title', text: 'Categorías activas' }),
                el('div', { className: 'debug-categories' }, ...boxes),
                el('label', {}, autoScroll, ' Auto-scroll'),
                el('div', { className: 'button-row' }, smaller, larger),
                el('div', { className: 'button-row' }, clearConsole, saveLog),
            ),
        ),
    );

    // ----- painting ------------------------------------------------------------------------

    const view = new ConsoleView(consoleNode);

    const paintTheme = (): void => {
        consoleNode.dataset.theme = theme;
        themeButton.textContent =
            theme === 'dark' ? 'Cambiar a tema claro' : 'Cambiar a tema oscuro';
    };
    const paintFont = (): void => {
        view.setFontSize(state.fontSize);
    };
    const paintControls = (connecting = false): void => {
        badge.textContent = BADGE[connecting ? 'connecting' : state.run];
        badge.dataset.state = connecting ? 'connecting' : state.run;
        setIconFace(play, '▶', ICONS.play, state.run === 'paused' ? 'Reanudar' : 'Iniciar');
        play.disabled = connecting || state.run === 'playing';
        pause.disabled = state.run !== 'playing';
        stop.disabled = state.run === 'stopped';
    };
    const redraw = (): void => {
        view.redraw(state, filter.value, theme, autoScroll.checked);
    };
    // After a read: only what changed.
    const update = (): void => {
        view.sync(state, filter.value, theme, autoScroll.checked);
    };
    let frame: number | null = null;
    const scheduleUpdate = (): void => {
        if (frame !== null) return;
        frame = nextFrame(() => {
            frame = null;
            if (isAlive()) update();
        });
    };

    // ----- reading -------------------------------------------------------------------------

    let reader: PeriodicTask | null = null;
    let autoStop: ReturnType<typeof setInterval> | null = null;

    const read = async (): Promise<void> => {
        try {
            const chunk = readDebugChunk(await session.getDebugLog(state.cursor));
            if (!isAlive() || state.run !== 'playing') return;
            state.cursor = chunk.cursor;
            if (appendText(state, chunk.text, chunk.lost) > 0) scheduleUpdate();
        } catch {
            // A failed read is silent: the next one tries again from the same cursor.
        }
    };

    const startReading = (): void => {
        reader?.stop();
        reader = startPeriodic(READ_MS, read);
        void reader.runNow();
    };

    const cancelAutoStop = (): void => {
        if (autoStop !== null) clearInterval(autoStop);
        autoStop = null;
        countdown.textContent = '';
    };

    const armAutoStop = (): void => {
        cancelAutoStop();
        let left = autoStopSeconds();
        countdown.textContent = `Auto-stop en ${String(left)}s`;
        autoStop = setInterval(() => {
            left -= 1;
            if (left <= 0) {
                stopConsole();
                return;
            }
            countdown.textContent = `Auto-stop en ${String(left)}s`;
        }, 1000);
    };

    const start = async (): Promise<void> => {
        paintControls(true);
        try {
            const chunk = readDebugChunk(await session.getDebugLog(CURRENT_END));
            if (!isAlive()) return;
            state.cursor = chunk.cursor;
            state.partial = '';
        } catch (failure: unknown) {
            if (!isAlive()) return;
            state.run = 'stopped';
            paintControls();
            showFailure(status, failure);
            return;
        }
        state.run = 'playing';
        paintControls();
        redraw();
        startReading();
        armAutoStop();
    };

    const resume = (): Promise<void> => {
        state.run = 'playing';
        paintControls();
        redraw();
        startReading();
        return Promise.resolve();
    };

    const pauseReading = (): void => {
        reader?.stop();
        reader = null;
        state.run = 'paused';
        paintControls();
    };

    function stopConsole(): void {
        cancelAutoStop();
        reader?.stop();
        reader = null;
        state.run = 'stopped';
        state.partial = '';
        paintControls();
    }

    const categoryChanged = async (tag: string, on: boolean): Promise<void> => {
        if (state.run === 'stopped') return;
        try {
            await session.debugCommand(`${on ? '+' : '-'}${tag}#`);
        } catch (failure: unknown) {
            if (isAlive()) showFailure(status, failure);
        }
    };

    // The status line may sit below the console, out of view: the field says it too.
    const refuseTimeout = (text: string): void => {
        timeout.classList.add('invalid');
        timeout.setAttribute('aria-invalid', 'true');
        timeout.title = text;
        status(text, 'err');
    };
    const storeTimeout = (): void => {
        const n = Number(timeout.value);
        if (timeout.value.trim() === '' || !Number.isFinite(n) || n < 5) {
            refuseTimeout('Valor mínimo: 5 s');
            return;
        }
        if (n > AUTOSTOP_MAX_S) {
            refuseTimeout(`Valor máximo: ${String(AUTOSTOP_MAX_S)} s`);
            return;
        }
        timeout.classList.remove('invalid');
        timeout.removeAttribute('aria-invalid');
        timeout.removeAttribute('title');
        writeStored(AUTOSTOP_KEY, String(Math.trunc(n)));
        status('Timeout guardado', 'ok');
        setTimeout(() => {
            if (isAlive() && statusNode.textContent === 'Timeout guardado') status('');
        }, 1500);
    };

    const saveConsole = async (): Promise<void> => {
        const text = state.lines.join('\n');
        let path: string | null;
        try {
            path = await saveDialog({
                defaultPath: DEBUG_LOG_NAME,
                filters: [{ name: 'Log', extensions: ['log', 'txt'] }],
            });
        } catch {
            // No save dialog here: the browser downloads the text instead.
            const link = el('a', { attrs: { download: DEBUG_LOG_NAME } });
            link.href = URL.createObjectURL(new Blob([text], { type: 'text/plain' }));
            link.click();
            URL.revokeObjectURL(link.href);
            return;
        }
        if (path === null) return;
        try {
            await invoke('write_text_file', { path, contents: text });
            if (isAlive()) status(`Log guardado en ${path}`, 'ok');
        } catch (failure: unknown) {
            if (isAlive()) showFailure(status, failure);
        }
    };

    // ----- start ---------------------------------------------------------------------------

    paintTheme();
    paintFont();
    const restart = state.resume;
    state.resume = false;
    state.run = 'stopped';
    paintControls();
    redraw();
    if (restart) void start();

    return () => {
        alive = false;
        state.resume = state.run !== 'stopped';
        cancelAutoStop();
        reader?.stop();
        reader = null;
        if (frame !== null) cancelFrame(frame);
        state.run = 'stopped';
    };
}
