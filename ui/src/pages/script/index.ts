/**
 * The Script page: the ostrelC editor, compile / upload / retrieve, start and stop, the
 * memory bars, the variable viewer and the slave map. The core compiles; the page shows.
 */
import '../../styles/script.css';
import { PageChanges } from '../shared/pageChanges';
import { confirmLeave } from '../../shell/unsaved';
import { asNumber, asObject } from '../../model/json';
import { readSlaves } from '../../model/records';
import { session } from '../../session';
import { describeFailure } from '../../session/errors';
import { button, el } from '../../shell/dom';
import { appUpdateHeader } from '../../shell/hooks';
import { readStored, writeStored } from '../../shell/storage';
import { confirmDialog, setTextWithDetail } from '../../shell/ui';
import { startPeriodic, type PeriodicTask } from '../shared/periodic';
import { compileInCore, serializeScriptFields, type CompileAnswer } from './compileAnswer';
import { ScriptEditor } from './editor';
import { scriptMemory } from './memory';
import {
    codePercent,
    erasedScriptFields,
    holdsProgram,
    readScriptModule,
    type RunState,
} from './scriptModule';
import { chipsFromCompile, chipsFromDevice, emptyChips, paintSlaveMap } from './slaveMap';
import { buildModel } from './viewer/rows';
import { readPeriodMs, VariableViewer } from './viewer/viewer';

export const STORED_SOURCE_KEY = 'rtu_script_src_offline';
export const SLAVE_MAP_PERIOD_MS = 8000;
export const OK_CLEAR_MS = 2500;
export const EDITOR_HEIGHT_PX = 480;
export const EDITOR_MIN_HEIGHT_PX = 240;

type MessageKind = 'loading' | 'ok' | 'error' | 'plain';

let lastGeneration: number | null = null;

/** Compiles with the core; the answer as the page reads it. */
function compileWithCore(source: string): Promise<CompileAnswer> {
    return compileInCore((command, args) => session.limiter.call(command, args), source);
}

/** The source packed in a `code` field, or null (not base64, not gzip, or empty). */
async function unpackWithCore(code: string): Promise<string | null> {
    if (code === '') return null;
    const answer = await session.limiter.call('script_unpack_source', { code });
    return typeof answer === 'string' && answer.trim() !== '' ? answer : null;
}

function storedSource(): string | null {
    const text = readStored(STORED_SOURCE_KEY);
    return text !== null && text.trim() !== '' ? text : null;
}

function keepSource(text: string): void {
    if (text.trim() !== '') writeStored(STORED_SOURCE_KEY, text);
}

export function mount(container: HTMLElement): () => void {
    const kind = session.kind;
    const offline = kind === 'offline';
    const memory = scriptMemory(session.identity);
    let alive = true;
    // Read through a function: every await may have seen the page unmounted.
    const gone = (): boolean => !alive;
    let timezone = 0;

    // ----- layout ------------------------------------------------------------------------------

    const compileButton = button('Compilar', { id: 'btn-compile', className: 'primary' }, () => {
        void compile();
    });
    const saveButton = button(
        'Compilar y aplicar',
        { id: 'btn-compile-save', className: 'primary' },
        () => {
            void compileAndUpload();
        },
    );
    const retrieveButton = button('Recuperar', { id: 'btn-retrieve' }, () => {
        // What the device holds replaces the editor's text: unapplied edits are settled first.
        void confirmLeave().then((go) => {
            if (go && !gone()) void retrieve();
        });
    });
    const stopButton = button(
        'Detener',
        { id: 'btn-stop', className: 'danger', hidden: true },
        () => {
            void control('stop');
        },
    );
    const resumeButton = button('Reanudar', { id: 'btn-resume', hidden: true }, () => {
        void control('resume');
    });
    const allButtons = [compileButton, saveButton, retrieveButton, stopButton, resumeButton];

    const runState = el('div', {
        id: 'sc-run-state',
        className: 'sc-run-state',
        text: 'Desconocido',
    });
    const bar = (label: string, id: string) => {
        const value = el('span', { id: `${id}-value`, className: 'sc-mem-value', text: '—' });
        const fill = el('div', { className: 'sc-mem-fill' });
        const node = el(
            'div',
            { id, className: 'sc-mem-bar' },
            el('div', { className: 'sc-mem-head' }, el('span', { text: label }), value),
            el('div', { className: 'sc-mem-track' }, fill),
        );
        return {
            node,
            set(percent: number | null): void {
                value.textContent = percent === null ? '—' : `${String(percent)}%`;
                fill.style.width =
                    percent === null ? '0%' : `${String(Math.min(100, Math.max(0, percent)))}%`;
            },
        };
    };
    const programBar = bar('Programa', 'sc-mem-program');
    const dataBar = bar('Datos', 'sc-mem-data');
    const codeBar = bar('Código', 'sc-mem-code');
    const slaveMap = el('div', { id: 'sc-slave-map', className: 'sc-slave-map' });
    const status = el('div', { id: 'sc-status', className: 'sc-status', hidden: true });

    const editor = new ScriptEditor(memory.text ?? '', {
        onChange: (text) => {
            memory.text = text;
            changes.refresh();
        },
    });
    /** The editor's text as last read from or written to the device. */
    const cleanText = (text: string): void => {
        memory.cleanText = text;
        changes.setCleanState(text);
    };
    const changes = new PageChanges({
        root: editor.host,
        apply: () => compileAndUpload(),
        discard: () => {
            const text = memory.cleanText ?? '';
            editor.text = text;
            memory.text = text;
        },
        state: () => editor.text,
        stateNode: () => editor.host,
        // The editor's own boxes (find, replace) are not the script.
        ignore: () => true,
    });
    if (memory.cleanText !== null) changes.setCleanState(memory.cleanText);
    const viewer = new VariableViewer(buildModel(memory.compiled), {
        identity: session.identity,
        connected: !offline,
        periodMs: readPeriodMs(kind),
        timezone: () => timezone,
    });

    const toolsRow = el(
        'div',
        { className: 'sc-editor-head' },
        el('h3', { className: 'card-title', text: 'Editor' }),
    );
    editor.placeTools(toolsRow);
    const editorCard = el(
        'section',
        { id: 'sc-editor', className: 'card sc-editor' },
        toolsRow,
        editor.host,
    );
    editorCard.style.height = `${String(EDITOR_HEIGHT_PX)}px`;
    const column = el(
        'div',
        { className: 'sc-side' },
        el(
            'section',
            { className: 'card' },
            el('h3', { className: 'card-title', text: 'Estado del script' }),
            runState,
        ),
        el(
            'section',
            { className: 'card' },
            el('h3', { className: 'card-title', text: 'Memoria' }),
            programBar.node,
            dataBar.node,
            codeBar.node,
        ),
        viewer.card,
        el(
            'section',
            { className: 'card' },
            el('h3', { className: 'card-title', text: 'Mapa de esclavos' }),
            slaveMap,
        ),
    );
    container.classList.add('script-page');
    container.replaceChildren(
        el('section', { className: 'card sc-buttons' }, ...allButtons),
        el('div', { className: 'sc-main' }, editorCard, column),
        status,
    );
    if (offline) {
        for (const b of [saveButton, retrieveButton, stopButton, resumeButton]) b.disabled = true;
    }

    // The editor follows the height of the status column, never below 240 px.
    const resize =
        typeof ResizeObserver === 'function'
            ? new ResizeObserver(() => {
                  const height = column.getBoundingClientRect().height;
                  if (height > 0) {
                      editorCard.style.height = `${String(Math.max(EDITOR_MIN_HEIGHT_PX, height))}px`;
                  }
              })
            : null;
    resize?.observe(column);

    // ----- state and messages ------------------------------------------------------------------

    let messageTimer: ReturnType<typeof setTimeout> | undefined;
    let loading = false;

    const paintRun = (): void => {
        const state: RunState = offline ? 'unknown' : memory.run;
        if (!loading) {
            runState.textContent =
                state === 'running'
                    ? 'Ejecutando'
                    : state === 'stopped'
                      ? 'Detenido'
                      : 'Desconocido';
        }
        runState.dataset.state = state;
        stopButton.hidden = state !== 'running';
        resumeButton.hidden = state !== 'stopped';
    };

    const setRun = (state: RunState): void => {
        memory.run = state;
        paintRun();
    };

    const message = (
        text: string,
        kindOf: MessageKind = 'plain',
        clearAfterMs?: number,
        detail?: string,
    ): void => {
        clearTimeout(messageTimer);
        if (kindOf === 'loading') {
            loading = true;
            runState.textContent = text;
            return;
        }
        loading = false;
        paintRun();
        setTextWithDetail(status, text, detail);
        status.hidden = text === '';
        status.dataset.kind = kindOf;
        if (clearAfterMs !== undefined) {
            messageTimer = setTimeout(() => {
                if (!gone() && status.textContent === text) message('');
            }, clearAfterMs);
        }
    };

    /** A failed device operation: "✗" and the Spanish text, the original as the tooltip. */
    const failed = (failure: unknown): void => {
        const { text, detail } = describeFailure(failure);
        message(`✗ ${text}`, 'error', undefined, detail);
    };

    const busy = (on: boolean): void => {
        for (const b of allButtons) b.disabled = on;
        if (!on && offline) {
            for (const b of [saveButton, retrieveButton, stopButton, resumeButton])
                b.disabled = true;
        }
    };

    const paintMemory = (): void => {
        const compiled = memory.compiled;
        programBar.set(compiled === null ? null : compiled.stats.asmPercent);
        dataBar.set(compiled === null ? null : compiled.stats.variablesPercent);
        codeBar.set(memory.packedBytes === null ? null : codePercent(memory.packedBytes));
    };

    let slaveChips = emptyChips();
    const drawOfflineSlaves = (): void => {
        slaveChips =
            memory.compiled !== null ? chipsFromCompile(memory.compiled.slaves) : emptyChips();
        paintSlaveMap(slaveMap, slaveChips);
    };

    /** Keeps a successful compile: bars, viewer rows, and offline the slave map. */
    const keepCompiled = (answer: CompileAnswer): void => {
        memory.compiled = answer;
        memory.packedBytes = answer.packedSourceBytes;
        paintMemory();
        viewer.setModel(buildModel(answer));
        if (offline) drawOfflineSlaves();
    };

    const forgetCompiled = (): void => {
        memory.compiled = null;
        viewer.setModel(buildModel(null));
        paintMemory();
    };

    // ----- slave map ---------------------------------------------------------------------------

    let slavesBusy = false;
    const refreshSlaves = async (): Promise<void> => {
        if (offline) {
            drawOfflineSlaves();
            return;
        }
        if (slavesBusy) return;
        slavesBusy = true;
        try {
            const raw = await session.getSlaves();
            if (gone()) return;
            slaveChips = chipsFromDevice(readSlaves(raw));
            paintSlaveMap(slaveMap, slaveChips);
        } catch {
            // The map keeps what it showed; the next tick tries again.
        } finally {
            slavesBusy = false;
        }
    };

    // ----- actions -----------------------------------------------------------------------------

    /** Compiles silently: only a success changes anything, and nothing is shown. */
    const silentCompile = async (source: string): Promise<CompileAnswer | null> => {
        try {
            const answer = await compileWithCore(source);
            if (gone() || !answer.success) return null;
            keepCompiled(answer);
            return answer;
        } catch {
            return null;
        }
    };

    const compile = async (): Promise<CompileAnswer | null> => {
        const source = editor.text;
        if (source.trim() === '') {
            message('⚠ El código fuente está vacío', 'error');
            return null;
        }
        message('Compilando…', 'loading');
        let answer: CompileAnswer;
        try {
            answer = await compileWithCore(source);
        } catch (failure) {
            if (!gone()) failed(failure);
            return null;
        }
        if (gone()) return null;
        editor.showCompileResult(answer);
        if (!answer.success) {
            const n = answer.errors.length;
            message(n === 1 ? `✗ ${String(n)} error` : `✗ ${String(n)} errores`, 'error');
            programBar.set(null);
            dataBar.set(null);
            return null;
        }
        message(
            `✓ ${String(answer.stats.asmBytes)} bytes (${answer.stats.asmPercent.toFixed(1)}%)`,
            'ok',
            OK_CLEAR_MS,
        );
        memory.compiled = answer;
        viewer.setModel(buildModel(answer));
        if (offline) {
            try {
                await session.setConfig('script', { script: { ...serializeScriptFields(answer) } });
            } catch (failure) {
                failed(failure);
            }
            memory.packedBytes = answer.packedSourceBytes;
            drawOfflineSlaves();
        } else {
            memory.packedBytes = answer.packedSourceBytes;
        }
        paintMemory();
        return answer;
    };

    const erase = async (): Promise<boolean> => {
        const go = await confirmDialog(
            'Script vacío',
            'El código fuente que acaba de compilar está vacío. Si continúa se borrará completamente la configuración del script en el dispositivo conectado.',
        );
        if (!go || gone()) return false;
        busy(true);
        message('Guardando…', 'loading');
        try {
            await session.setConfig('script', { script: erasedScriptFields() });
            if (gone()) return true;
            cleanText('');
            memory.packedBytes = 0;
            forgetCompiled();
            editor.clearMarks();
            appUpdateHeader();
            setRun('stopped');
            message('✓ Configuración de script borrada', 'ok');
            void refreshSlaves();
            return true;
        } catch (failure) {
            if (!gone()) failed(failure);
            return false;
        } finally {
            if (!gone()) busy(false);
        }
    };

    /** "Compilar y aplicar": true when the device took the program. */
    const compileAndUpload = async (): Promise<boolean> => {
        if (editor.text.trim() === '') return erase();
        busy(true);
        try {
            const source = editor.text;
            const answer = await compile();
            if (answer === null || gone()) return false;
            message('Guardando…', 'loading');
            try {
                await session.setConfig('script', {
                    script: { run: 1, ...serializeScriptFields(answer) },
                });
            } catch (failure) {
                if (!gone()) failed(failure);
                return false;
            }
            if (gone()) return true;
            cleanText(source);
            keepSource(source);
            memory.packedBytes = answer.packedSourceBytes;
            paintMemory();
            appUpdateHeader();
            setRun('running');
            message(`✓ Guardado (${String(answer.stats.asmBytes)} bytes)`, 'ok');
            void refreshSlaves();
            return true;
        } finally {
            if (!gone()) busy(false);
        }
    };

    const retrieve = async (): Promise<void> => {
        busy(true);
        message('Recuperando…', 'loading');
        editor.clearMarks();
        forgetCompiled();
        try {
            const module = readScriptModule(await session.getConfig('script'));
            if (gone()) return;
            if (module.run !== 'unknown' || !offline) setRun(module.run);
            const source = await unpackWithCore(module.code).catch(() => null);
            if (gone()) return;
            if (source !== null) {
                editor.text = source;
                memory.text = source;
                cleanText(source);
                keepSource(source);
                await silentCompile(source);
                if (!gone()) message('✓ Script recuperado del dispositivo', 'ok', OK_CLEAR_MS);
                return;
            }
            if (holdsProgram(module)) {
                const stored = storedSource();
                const answer =
                    stored === null ? null : await compileWithCore(stored).catch(() => null);
                if (gone()) return;
                if (
                    stored !== null &&
                    answer?.success === true &&
                    answer.fields?.asm === module.asm
                ) {
                    editor.text = stored;
                    memory.text = stored;
                    cleanText(stored);
                    keepCompiled(answer);
                    message('✓ Script recuperado (validado contra el equipo)', 'ok');
                } else {
                    editor.text = '';
                    memory.text = '';
                    cleanText('');
                    message(
                        'El equipo tiene script compilado pero sin código fuente recuperable.',
                        'plain',
                    );
                }
                return;
            }
            const stored = storedSource();
            if (offline && stored !== null) {
                editor.text = stored;
                memory.text = stored;
                cleanText(stored);
                await silentCompile(stored);
                if (!gone()) message('Borrador offline (última sesión con un equipo)', 'plain');
            } else {
                editor.text = '';
                memory.text = '';
                cleanText('');
                memory.packedBytes = null;
                paintMemory();
                message('Sin script en el dispositivo.', 'plain');
            }
        } catch (failure) {
            if (!gone()) failed(failure);
        } finally {
            if (!gone()) busy(false);
        }
    };

    const control = async (action: 'stop' | 'resume'): Promise<void> => {
        busy(true);
        message(action === 'stop' ? 'Deteniendo…' : 'Reanudando…', 'loading');
        try {
            if (action === 'stop') await session.scriptStop();
            else await session.scriptResume();
            if (gone()) return;
            setRun(action === 'stop' ? 'stopped' : 'running');
            message(action === 'stop' ? '✓ Script detenido' : '✓ Script reanudado', 'ok');
        } catch (failure) {
            if (!gone()) failed(failure);
        } finally {
            if (!gone()) busy(false);
        }
    };

    // ----- start -------------------------------------------------------------------------------

    paintSlaveMap(slaveMap, slaveChips);
    paintRun();
    paintMemory();
    const timers: PeriodicTask[] = [];

    const start = async (): Promise<void> => {
        if (!offline) {
            try {
                const status = asObject(await session.getStatus());
                if (gone()) return;
                setRun(status.script_running === true ? 'running' : 'stopped');
            } catch {
                if (!gone()) setRun('unknown');
            }
        }
        session
            .getConfig('ntp')
            .then((ntp) => {
                timezone = asNumber(asObject(ntp).timezone) ?? 0;
            })
            .catch(() => undefined);
        if (gone()) return;
        if (offline) {
            if (lastGeneration !== session.offlineGeneration) {
                memory.text = null;
                memory.cleanText = null;
            }
            lastGeneration = session.offlineGeneration;
            if (memory.text === null) editor.text = '';
        }
        if (memory.text !== null && memory.text.trim() !== '') {
            await silentCompile(memory.text);
        } else {
            await retrieve();
        }
        if (gone()) return;
        void refreshSlaves();
        if (!offline) {
            timers.push(startPeriodic(SLAVE_MAP_PERIOD_MS, refreshSlaves));
            viewer.start();
        }
    };
    void start();

    return () => {
        alive = false;
        clearTimeout(messageTimer);
        for (const t of timers) t.stop();
        resize?.disconnect();
        viewer.destroy();
        changes.dispose();
        editor.destroy();
    };
}
