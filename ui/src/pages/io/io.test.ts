import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { session } from '../../session';
import { bridgeState, resetBridge } from '../../shell/testing/fakeBridge';
import { IO_REFRESH_MS, mount, NO_LIVE_STATUS, resetIoMemory } from './index';
import { endPageTest } from '../../testing/pageTest';

vi.mock(
    '../../bridge',
    async () => (await import('../../shell/testing/fakeBridge')).fakeBridgeModule,
);

const STATUS = { model: 4, version: 5000, module: { ext0: 5, ext1: 9 } };
const IO = { analog_inputs_type: 1, green_led: 2, red_led: 4, debounce_input_0: 30 };

function ioStatus(dout: number[] = []): Record<string, unknown> {
    return {
        din: [
            true,
            false,
            1,
            0,
            false,
            false,
            false,
            false,
            false,
            false,
            false,
            false,
            false,
            false,
        ],
        dout: Array.from({ length: 14 }, (_, i) => dout[i] ?? 0),
        ain: [12000, 5230, 0, 0, 0, 0, 0, 0],
        analog_inputs_type: 1,
    };
}

let unmount: (() => void) | null = null;

function byId(id: string): HTMLElement {
    const node = document.getElementById(id);
    if (node === null) throw new Error(`no #${id}`);
    return node;
}
const input = (id: string): HTMLInputElement => byId(id) as HTMLInputElement;
const select = (id: string): HTMLSelectElement => byId(id) as HTMLSelectElement;
const text = (id: string): string => byId(id).textContent;

async function mountIo(): Promise<void> {
    const container = document.createElement('div');
    document.body.replaceChildren(container);
    unmount = mount(container);
    await vi.advanceTimersByTimeAsync(0);
}

function flip(id: string): void {
    const sw = input(id);
    sw.checked = !sw.checked;
    sw.dispatchEvent(new Event('change'));
}

beforeEach(async () => {
    vi.useFakeTimers();
    resetBridge();
    resetIoMemory();
    bridgeState.answers = {
        rtu_auth: 'tok',
        rtu_get_status: STATUS,
        rtu_get_io_status: ioStatus(),
        rtu_get_config: IO,
    };
    await session.openTcp('10.0.0.2', 'pw');
});

afterEach(async () => {
    await endPageTest(unmount);
    unmount = null;
});

describe('I/O page', () => {
    it('lays out, fills and shows the live values of a connected device', async () => {
        await mountIo();
        expect(byId('dout-row-12').hidden).toBe(false);
        expect(byId('dout-row-13').hidden).toBe(true);
        expect(byId('din-row-8').hidden).toBe(true);
        expect(text('din-pill-0')).toBe('ON');
        expect(text('din-pill-2')).toBe('ON');
        expect(text('din-pill-1')).toBe('OFF');
        expect(text('ain-value-0')).toBe('12.00 mA');
        expect(byId('ain-bar-0').style.width).toBe('60%');
        expect(text('ain-value-1')).toBe('5.23 V');
        expect(select('ai-type-0').value).toBe('1');
        expect(select('led-green').value).toBe('2');
        expect(input('deb-0').value).toBe('30');
        expect(input('deb-5').value).toBe('0');
        expect(text('io-status')).toBe('Listo');
        await vi.advanceTimersByTimeAsync(2500);
        expect(text('io-status')).toBe('');
        expect(byId('btn-save').textContent).toBe('Aplicar');
    });

    it('switches an output, and springs back with the message when the write fails', async () => {
        await mountIo();
        bridgeState.answers.rtu_set_dout = {};
        flip('dout-3');
        await vi.advanceTimersByTimeAsync(0);
        expect(bridgeState.calls.at(-1)).toMatchObject({
            command: 'rtu_set_dout',
            args: { number: 3, state: 1 },
        });
        expect(text('io-status')).toBe('OUT3 encendida');
        expect(input('dout-3').checked).toBe(true);

        bridgeState.answers.rtu_set_dout = new Error('La salida 5 no existe en este equipo');
        flip('dout-5');
        await vi.advanceTimersByTimeAsync(0);
        expect(input('dout-5').checked).toBe(false);
        expect(input('dout-5').disabled).toBe(false);
        expect(text('io-status')).toBe('La salida 5 no existe en este equipo');
        expect(byId('io-status').classList.contains('err')).toBe(true);
    });

    it('never moves a switch whose write is still running', async () => {
        await mountIo();
        let release: () => void = () => undefined;
        bridgeState.answers.rtu_set_dout = () =>
            new Promise<void>((resolve) => {
                release = resolve;
            });
        flip('dout-1');
        // The device still reports the output off while the write runs.
        await vi.advanceTimersByTimeAsync(IO_REFRESH_MS);
        expect(bridgeState.calls.filter((c) => c.command === 'rtu_get_io_status').length).toBe(2);
        expect(input('dout-1').checked).toBe(true);
        expect(input('dout-1').disabled).toBe(true);
        release();
        await vi.advanceTimersByTimeAsync(0);
        expect(input('dout-1').disabled).toBe(false);
        // Once it is done, the next reading moves it as the device says.
        bridgeState.answers.rtu_get_io_status = ioStatus([0, 1]);
        await vi.advanceTimersByTimeAsync(IO_REFRESH_MS);
        expect(input('dout-1').checked).toBe(true);
    });

    it('keeps the controls usable when the firmware has no live I/O status', async () => {
        bridgeState.answers.rtu_get_io_status = new Error('HTTP 404');
        await mountIo();
        expect(text('io-status')).toBe(NO_LIVE_STATUS);
        expect(text('din-pill-0')).toBe('—');
        expect(text('ain-value-0')).toBe('—');
        expect(select('led-red').value).toBe('4');
        select('ai-type-3').value = '1';
        byId('btn-save').click();
        await vi.advanceTimersByTimeAsync(0);
        const write = bridgeState.calls.find((c) => c.command === 'rtu_set_config');
        expect(write?.args.module).toBe('io');
        expect((write?.args.data as { io: Record<string, unknown> }).io.analog_inputs_type).toBe(9);
        expect(text('io-status')).toBe('Guardado');
    });

    it('does not send a debounce time out of bounds', async () => {
        await mountIo();
        input('deb-2').value = '-5';
        byId('btn-save').click();
        await vi.advanceTimersByTimeAsync(0);
        expect(bridgeState.calls.some((c) => c.command === 'rtu_set_config')).toBe(false);
        expect(text('io-status')).toBe('Debounce In 2: número entero, 0 o más');
        expect(byId('deb-2').classList.contains('invalid')).toBe(true);
    });

    it('shows the kept values at once on the next visit', async () => {
        await mountIo();
        unmount?.();
        // Answers held back: what shows is what the page kept.
        const held: (() => void)[] = [];
        const hold = (answer: unknown) => () =>
            new Promise((resolve) => {
                held.push(() => {
                    resolve(answer);
                });
            });
        bridgeState.answers.rtu_get_io_status = hold(ioStatus());
        bridgeState.answers.rtu_get_status = hold(STATUS);
        bridgeState.answers.rtu_get_config = hold(IO);
        await mountIo();
        expect(text('ain-value-0')).toBe('12.00 mA');
        expect(byId('dout-row-13').hidden).toBe(true);
        expect(input('deb-0').value).toBe('30');
        expect(text('io-status')).toBe('Cargando…');
        // Two calls run at once: the third is sent when one of them ends.
        while (held.length > 0) {
            while (held.length > 0) held.shift()?.();
            await vi.advanceTimersByTimeAsync(0);
        }
        expect(text('io-status')).toBe('Listo');
    });

    it('offline: no live values, outputs spring back, saving marks the session dirty', async () => {
        await session.close();
        session.openOffline();
        await mountIo();
        expect(text('din-pill-0')).toBe('No disp.');
        expect(text('ain-value-0')).toBe('No disp.');
        expect(input('deb-0').value).toBe('50');
        expect(byId('btn-save').textContent).toBe('Guardar');
        flip('dout-0');
        await vi.advanceTimersByTimeAsync(0);
        expect(input('dout-0').checked).toBe(false);
        expect(text('io-status')).toBe('Salidas digitales no disponibles en este modo');
        select('led-green').value = '6';
        byId('btn-save').click();
        await vi.advanceTimersByTimeAsync(0);
        expect(session.offlineDirty).toBe(true);
        expect((session.offlineConfig().io as Record<string, unknown>).green_led).toBe(6);
    });
});
