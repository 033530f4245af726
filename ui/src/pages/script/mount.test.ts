/**
 * The Script page's mount: run state, Retrieve at the first visit, the kept text on the next
 * one, a different device forgetting it, the slave-map timer, and an unmount that leaves no
 * timer behind. The core's answers are those recorded from the real core and simulator.
 */
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { session } from '../../session';
import { bridgeState, commandsCalled, resetBridge } from '../../shell/testing/fakeBridge';
import { recordedAnswer, recordedFailure } from '../../testing/recordedAnswers';
import { mount } from './index';
import { endPageTest } from '../../testing/pageTest';

vi.mock(
    '../../bridge',
    async () => (await import('../../shell/testing/fakeBridge')).fakeBridgeModule,
);

const answer = (name: string): unknown => recordedAnswer('script', name);

/** The source packed in the recorded `unpackSource` call, and that call's `code`. */
const UNPACKED = 'int a;\ntask { a = a + 1; }';
const PACKED_CODE = 'LAAfiwgAAAAAAAADy8wrUUi05ipJLM5WqFZIVLAFYm0FQ2uFWgD/L5WLGgAAAA==';

// jsdom lays nothing out; the editor measures text ranges when it draws its selection.
Range.prototype.getClientRects = function getClientRects(): DOMRectList {
    return Object.assign([], { item: () => null }) as unknown as DOMRectList;
};
Range.prototype.getBoundingClientRect = function getBoundingClientRect(): DOMRect {
    return new DOMRect(0, 0, 0, 0);
};

let unmount: (() => void) | null = null;

const byId = (id: string): HTMLElement => {
    const node = document.getElementById(id);
    if (node === null) throw new Error(`no #${id}`);
    return node;
};
const text = (id: string): string => byId(id).textContent;
const editorText = (): string =>
    [...document.querySelectorAll('#sc-editor .cm-line')].map((l) => l.textContent).join('\n');
const configCalls = (module: string): number =>
    bridgeState.calls.filter((c) => c.command === 'rtu_get_config' && c.args.module === module)
        .length;
const count = (command: string): number => commandsCalled().filter((c) => c === command).length;

async function mountPage(): Promise<void> {
    unmount?.();
    const container = document.createElement('div');
    document.body.replaceChildren(container);
    unmount = mount(container);
    await vi.advanceTimersByTimeAsync(0);
}

/** A device answering with the recorded answers; `script` is its script module. */
function device(script: unknown, running: boolean): void {
    bridgeState.answers.rtu_auth = 'tok';
    bridgeState.answers.rtu_get_status = () => ({ script_running: running });
    bridgeState.answers.rtu_get_config = (args: Record<string, unknown>) =>
        args.module === 'script' ? script : { timezone: 1 };
    bridgeState.answers.rtu_get_slaves = () => answer('slaves');
    bridgeState.answers.script_unpack_source = (args: Record<string, unknown>) =>
        args.code === PACKED_CODE ? answer('unpackSource') : answer('unpackNotGzip');
    bridgeState.answers.script_compile = (args: Record<string, unknown>) =>
        args.source === UNPACKED ? answer('compileUnpacked') : answer('compileError');
}

beforeEach(() => {
    vi.useFakeTimers();
    resetBridge();
    localStorage.clear();
});

afterEach(async () => {
    await endPageTest(unmount);
    unmount = null;
});

describe('Script page mount', () => {
    it('a fresh device: stopped, "Sin script", the slave map, its timer ended by the unmount', async () => {
        device(answer('configScript'), false);
        await session.openTcp('10.0.0.7', 'pw');
        await mountPage();

        expect(text('sc-run-state')).toBe('Detenido');
        expect(text('sc-status')).toBe('Sin script en el dispositivo.');
        expect(editorText()).toBe('');
        expect(text('sc-mem-program-value')).toBe('—');
        expect(configCalls('script')).toBe(1);
        expect(configCalls('ntp')).toBe(1);
        expect(count('script_compile')).toBe(0);
        expect(document.querySelectorAll('#sc-slave-map .sc-slave-chip')).toHaveLength(32);
        expect(count('rtu_get_slaves')).toBe(1);
        // Buttons usable again, "Detener" hidden while stopped.
        expect((byId('btn-retrieve') as HTMLButtonElement).disabled).toBe(false);
        expect(byId('btn-stop').hidden).toBe(true);
        expect(byId('btn-resume').hidden).toBe(false);

        await vi.advanceTimersByTimeAsync(8000);
        expect(count('rtu_get_slaves')).toBe(2);

        unmount?.();
        unmount = null;
        const before = bridgeState.calls.length;
        await vi.advanceTimersByTimeAsync(30000);
        expect(bridgeState.calls.slice(before).map((c) => c.command)).toEqual([]);
        expect(document.querySelector('.cm-editor')).toBeNull();
    });

    it('a device with a packed source: retrieved, compiled silently, kept for the next visit', async () => {
        device({ run: 1, asm: 'AAAA', code: PACKED_CODE }, true);
        await session.openTcp('10.0.0.8', 'pw');
        await mountPage();

        const compiled = answer('compileUnpacked') as { stats: Record<string, number> };
        expect(editorText()).toBe(UNPACKED);
        expect(text('sc-run-state')).toBe('Ejecutando');
        expect(text('sc-status')).toBe('✓ Script recuperado del dispositivo');
        expect(byId('sc-status').dataset.kind).toBe('ok');
        expect(text('sc-mem-program-value')).toBe(`${String(compiled.stats.asmPercent)}%`);
        expect(text('sc-mem-data')).toContain(`${String(compiled.stats.variablesPercent)}%`);
        expect(text('sc-mem-code-value')).not.toBe('—');
        // A silent compile marks nothing.
        expect(document.querySelectorAll('.cm-error-gutter-line')).toHaveLength(0);
        expect(localStorage.getItem('rtu_script_src_offline')).toBe(UNPACKED);
        await vi.advanceTimersByTimeAsync(2500);
        expect(byId('sc-status').hidden).toBe(true);

        // The next visit keeps the text: compiled silently, nothing read back from the device.
        const compiles = count('script_compile');
        await mountPage();
        expect(editorText()).toBe(UNPACKED);
        expect(configCalls('script')).toBe(1);
        expect(count('script_unpack_source')).toBe(1);
        expect(count('script_compile')).toBe(compiles + 1);
        expect(text('sc-mem-program-value')).toBe(`${String(compiled.stats.asmPercent)}%`);

        // Another device: its own script module is read, the kept text is forgotten.
        unmount?.();
        unmount = null;
        await session.close();
        device(answer('configScript'), false);
        await session.openTcp('10.0.0.9', 'pw');
        await mountPage();
        expect(configCalls('script')).toBe(2);
        expect(editorText()).toBe('');
        expect(text('sc-status')).toBe('Sin script en el dispositivo.');
        expect(text('sc-mem-program-value')).toBe('—');
    });

    it('readings write only what changed: value texts into their nodes, the slave map when it differs', async () => {
        device({ run: 1, asm: 'AAAA', code: PACKED_CODE }, true);
        localStorage.setItem('rtu_script_sticky_tcp:10.0.0.12', JSON.stringify(['a']));
        let value = 7;
        bridgeState.answers.rtu_debug_variables = () => [value];
        await session.openTcp('10.0.0.12', 'pw');
        await mountPage();
        await vi.advanceTimersByTimeAsync(1000);
        const cell = document.querySelector<HTMLElement>(
            '#sc-viewer-body tr[data-name="a"] .sc-viewer-dec',
        );
        expect(cell?.textContent).toBe('7');
        const node = cell?.querySelector('.sc-viewer-val')?.firstChild;
        expect(node).toBeInstanceOf(Text);
        const chip = document.querySelector('#sc-slave-map .sc-slave-chip');

        const changes: MutationRecord[] = [];
        const watcher = new MutationObserver((records) => changes.push(...records));
        for (const id of ['sc-viewer-body', 'sc-slave-map']) {
            watcher.observe(byId(id), { subtree: true, childList: true, characterData: true });
        }
        await vi.advanceTimersByTimeAsync(10000);
        expect(count('rtu_debug_variables')).toBeGreaterThan(5);
        expect(count('rtu_get_slaves')).toBeGreaterThan(1);
        // Equal readings and an equal slave list: the document was not touched.
        const touched = watcher
            .takeRecords()
            .concat(changes)
            .map(
                (r) =>
                    `${r.type} ${(r.target as Element).id || r.target.nodeName} ${(r.target as Element).className}`,
            );
        expect(touched).toEqual([]);

        value = 8;
        await vi.advanceTimersByTimeAsync(1000);
        expect(cell?.textContent).toBe('8');
        expect(cell?.querySelector('.sc-viewer-val')?.firstChild).toBe(node);
        expect(document.querySelector('#sc-slave-map .sc-slave-chip')).toBe(chip);
        bridgeState.answers.rtu_get_slaves = () => [{ iface: 3, error: true }];
        await vi.advanceTimersByTimeAsync(10000);
        expect(document.querySelector('#sc-slave-map .sc-slave-chip')).not.toBe(chip);
        watcher.disconnect();

        // While the value is edited readings leave the field alone; once it is given up
        // (Escape, an empty or a non-number text: nothing written) the readings show again.
        for (const typed of [null, '', 'abc']) {
            cell?.click();
            const input = cell?.querySelector('input');
            expect(input).toBeInstanceOf(HTMLInputElement);
            value += 1;
            await vi.advanceTimersByTimeAsync(1000);
            expect(cell?.querySelector('input')).toBe(input);
            if (typed === null) {
                input?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
            } else if (input) {
                input.value = typed;
                input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
            }
            expect(cell?.querySelector('input')).toBeNull();
            expect(cell?.textContent).toBe(String(value - 1));
            await vi.advanceTimersByTimeAsync(1000);
            expect(cell?.textContent).toBe(String(value));
        }
        expect(count('rtu_debug_write_variable')).toBe(0);
    });

    it('a program without a readable source and no stored source: empty editor, the plain note', async () => {
        device({ run: 0, asm: 'AAAA', code: 'AAAAAAAA' }, false);
        await session.openTcp('10.0.0.10', 'pw');
        await mountPage();
        expect(editorText()).toBe('');
        expect(text('sc-status')).toBe(
            'El equipo tiene script compilado pero sin código fuente recuperable.',
        );
        expect(count('script_compile')).toBe(0);
    });

    it("failures: the run state unknown, the script module's error shown", async () => {
        device(null, false);
        bridgeState.answers.rtu_get_status = new Error('sin respuesta');
        bridgeState.answers.rtu_get_config = (args: Record<string, unknown>) => {
            if (args.module === 'script') throw new Error('Tiempo de espera agotado');
            return { timezone: 0 };
        };
        await session.openTcp('10.0.0.11', 'pw');
        await mountPage();
        expect(text('sc-run-state')).toBe('Desconocido');
        expect(text('sc-status')).toBe('✗ Tiempo de espera agotado');
        expect(byId('sc-status').dataset.kind).toBe('error');
        expect(editorText()).toBe('');
    });

    it('a device that stopped answering: "✗" and the Spanish sentence, the core\'s words as tooltip', async () => {
        device(null, false);
        const raw = recordedFailure('deviceFailures', 'stoppedDevice');
        bridgeState.answers.rtu_get_config = () => {
            throw new Error(raw);
        };
        await session.openTcp('10.0.0.12', 'pw');
        await mountPage();
        const address = /127\.0\.0\.1:\d+/.exec(raw)?.[0] ?? '';
        expect(text('sc-status')).toBe(
            `✗ El equipo ${address} no respondió. Revisá que esté encendido y en la misma red.`,
        );
        expect(byId('sc-status').title).toBe(`Detalles: ${raw}`);
    });
});
