import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { session } from '../../session';
import { bridgeState, fakeBridgeModule, resetBridge } from '../../shell/testing/fakeBridge';
import { resetConsoleState } from './consoleState';
import { consoleText } from './consoleView';
import { mount } from './index';
import { endPageTest } from '../../testing/pageTest';

vi.mock(
    '../../bridge',
    async () => (await import('../../shell/testing/fakeBridge')).fakeBridgeModule,
);

let unmount: (() => void) | null = null;
let pending: string[] = [];
const byId = (id: string): HTMLElement => {
    const node = document.getElementById(id);
    if (node === null) throw new Error(`no #${id}`);
    return node;
};
const debugCalls = (command: string): Record<string, unknown>[] =>
    bridgeState.calls.filter((c) => c.command === command).map((c) => c.args);

function mountDebug(): void {
    const container = document.createElement('div');
    document.body.replaceChildren(container);
    unmount = mount(container);
}

beforeEach(async () => {
    vi.useFakeTimers();
    resetBridge();
    resetConsoleState();
    localStorage.clear();
    pending = [];
    let cursor = 1000;
    bridgeState.answers.rtu_auth = 'tok';
    bridgeState.answers.rtu_get_debug_log = (a: Record<string, unknown>) => {
        if (a.from === 4294967295) return { text: '', cursor, lost: 0 };
        const text = pending.shift() ?? '';
        cursor += text.length;
        return { text, cursor, lost: 0 };
    };
    bridgeState.answers.rtu_debug_command = null;
    await session.openTcp('10.0.0.2', 'pw');
});

afterEach(async () => {
    await endPageTest(unmount);
    unmount = null;
});

const box = (tag: string): HTMLInputElement => {
    const found = document.querySelector<HTMLInputElement>(`input[data-tag="${tag}"]`);
    if (found === null) throw new Error(tag);
    return found;
};

describe('Debug page', () => {
    it('starts at the end, reads every 700 ms from the cursor, pauses, resumes and auto-stops', async () => {
        mountDebug();
        expect(byId('debug-conn-state').textContent).toBe('Detenido');
        expect((byId('debug-stop') as HTMLButtonElement).disabled).toBe(true);
        box('mqtt').checked = false;
        box('mqtt').dispatchEvent(new Event('change'));
        expect(debugCalls('rtu_debug_command')).toHaveLength(0);

        pending = ['I (1) [rtu-wifi] con', 'nected\nE (2) [mqtt] x\n'];
        byId('debug-play').click();
        await vi.advanceTimersByTimeAsync(0);
        expect(debugCalls('rtu_get_debug_log')[0]).toMatchObject({ from: 4294967295 });
        expect(debugCalls('rtu_debug_command')).toHaveLength(0);
        expect(byId('debug-conn-state').textContent).toBe('Conectado');
        expect(byId('debug-countdown').textContent).toBe('Auto-stop en 30s');
        expect(debugCalls('rtu_get_debug_log')[1]).toMatchObject({ from: 1000 });
        await vi.advanceTimersByTimeAsync(700);
        expect(debugCalls('rtu_get_debug_log')[2]).toMatchObject({ from: 1020 });
        await vi.advanceTimersByTimeAsync(20);
        expect(consoleText(byId('debug-console'))).toBe(
            'I (1) [rtu-wifi] connected\nE (2) [mqtt] x\n',
        );

        (byId('debug-filter-text') as HTMLInputElement).value = 'WIFI';
        byId('debug-filter-text').dispatchEvent(new Event('input'));
        expect(consoleText(byId('debug-console'))).toBe('I (1) [rtu-wifi] connected\n');

        box('rtu-wifi').checked = false;
        box('rtu-wifi').dispatchEvent(new Event('change'));
        await vi.advanceTimersByTimeAsync(0);
        expect(debugCalls('rtu_debug_command')).toEqual([
            { host: '10.0.0.2', token: 'tok', cmd: '-rtu-wifi#' },
        ]);

        byId('debug-pause').click();
        expect(byId('debug-conn-state').textContent).toBe('Pausado');
        expect(byId('debug-play').textContent).toBe('▶ Reanudar');
        const reads = debugCalls('rtu_get_debug_log').length;
        await vi.advanceTimersByTimeAsync(2100);
        expect(debugCalls('rtu_get_debug_log')).toHaveLength(reads);
        byId('debug-play').click();
        await vi.advanceTimersByTimeAsync(0);
        expect(byId('debug-conn-state').textContent).toBe('Conectado');
        expect(debugCalls('rtu_get_debug_log').length).toBeGreaterThan(reads);

        await vi.advanceTimersByTimeAsync(30000);
        expect(byId('debug-conn-state').textContent).toBe('Detenido');
        expect(byId('debug-countdown').textContent).toBe('');
        const stopped = debugCalls('rtu_get_debug_log').length;
        await vi.advanceTimersByTimeAsync(2000);
        expect(debugCalls('rtu_get_debug_log')).toHaveLength(stopped);
        expect(consoleText(byId('debug-console'))).toContain('connected');
    });

    it('Pausar and Detener keep their texts and show drawn signs, not characters a font may lack', () => {
        mountDebug();
        for (const [id, text] of [
            ['debug-play', '▶ Iniciar'],
            ['debug-pause', '⏸ Pausar'],
            ['debug-stop', '⏹ Detener'],
        ] as const) {
            const b = byId(id);
            expect(b.textContent).toBe(text);
            expect(b.querySelector('.visually-hidden')?.textContent).toBe(text.slice(0, 1));
            expect(b.querySelector('svg')?.getAttribute('aria-hidden')).toBe('true');
            expect(b.querySelector('svg path, svg rect')).not.toBeNull();
        }
    });

    it('"Guardar log…" says where it saved, or why it could not', async () => {
        mountDebug();
        const save = [...document.querySelectorAll('button')].find(
            (b) => b.textContent === 'Guardar log…',
        );
        if (save === undefined) throw new Error('no Guardar log…');
        fakeBridgeModule.saveDialog.mockResolvedValueOnce('/home/tec/debug.log');
        save.click();
        await vi.waitFor(() => {
            expect(byId('debug-status').textContent).toBe('Log guardado en /home/tec/debug.log');
        });
        expect(byId('debug-status').classList.contains('ok')).toBe(true);
        expect(debugCalls('write_text_file')).toEqual([
            { path: '/home/tec/debug.log', contents: '' },
        ]);

        bridgeState.answers.write_text_file = () => {
            throw new Error('disco lleno');
        };
        fakeBridgeModule.saveDialog.mockResolvedValueOnce('/home/tec/debug.log');
        save.click();
        await vi.waitFor(() => {
            expect(byId('debug-status').classList.contains('err')).toBe(true);
        });
        expect(byId('debug-status').textContent).not.toContain('guardado');
    });

    it('a failed start stays stopped with its Spanish text', async () => {
        bridgeState.answers.rtu_get_debug_log = new Error('timed out');
        mountDebug();
        byId('debug-play').click();
        await vi.advanceTimersByTimeAsync(0);
        expect(byId('debug-conn-state').textContent).toBe('Detenido');
        expect(byId('debug-status').textContent).toBe('El equipo no respondió (timeout)');
        expect(byId('debug-status').title).toBe('Detalles: timed out');
    });

    it.each([
        ['4', 'Valor mínimo: 5 s', null],
        ['', 'Valor mínimo: 5 s', null],
        ['5', 'Timeout guardado', '5'],
        ['12', 'Timeout guardado', '12'],
        ['300', 'Timeout guardado', '300'],
        ['301', 'Valor máximo: 300 s', null],
        ['3000', 'Valor máximo: 300 s', null],
    ])('auto-stop "%s": "%s", stored %s', (typed, shown, stored) => {
        mountDebug();
        (byId('debug-timeout') as HTMLInputElement).value = typed;
        byId('debug-timeout').parentElement?.querySelector('button')?.click();
        expect(byId('debug-status').textContent).toBe(shown);
        expect(byId('debug-status').classList.contains('err')).toBe(stored === null);
        expect(byId('debug-timeout').getAttribute('aria-invalid') === 'true').toBe(stored === null);
        expect(localStorage.getItem('rtu_debug_autostop_s')).toBe(stored);
    });

    it('a console left running starts again at the next mount, keeping its lines', async () => {
        mountDebug();
        pending = ['a\n'];
        byId('debug-play').click();
        await vi.advanceTimersByTimeAsync(50);
        unmount?.();
        const before = debugCalls('rtu_get_debug_log').length;
        await vi.advanceTimersByTimeAsync(3000);
        expect(debugCalls('rtu_get_debug_log')).toHaveLength(before);
        mountDebug();
        await vi.advanceTimersByTimeAsync(50);
        expect(debugCalls('rtu_get_debug_log')[before]).toMatchObject({ from: 4294967295 });
        expect(byId('debug-conn-state').textContent).toBe('Conectado');
        expect(consoleText(byId('debug-console'))).toBe('a\n');
    });
});
