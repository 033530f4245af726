import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { session } from '../../session';
import { bridgeState, resetBridge } from '../../shell/testing/fakeBridge';
import { mount } from './btNtp';
import { resetTabMemories } from './pattern';
import { byId, choose, input, text, typeText } from '../shared/testing/dom';

vi.mock(
    '../../bridge',
    async () => (await import('../../shell/testing/fakeBridge')).fakeBridgeModule,
);

let unmount: (() => void) | null = null;

async function show(): Promise<void> {
    const container = document.createElement('div');
    document.body.replaceChildren(container);
    unmount = mount(container);
    await vi.advanceTimersByTimeAsync(0);
}

beforeEach(async () => {
    vi.useFakeTimers();
    resetBridge();
    resetTabMemories();
    bridgeState.answers = {
        rtu_auth: 'tok',
        rtu_get_status: { time: { synced: false } },
        rtu_get_config: (args: Record<string, unknown>) =>
            args.module === 'bt'
                ? { enabled: 0, name: 'NodeQ' }
                : { iface: 1, server: 'pool.ntp.org' },
        rtu_set_config: {},
    };
    await session.openTcp('10.0.0.2', 'pw');
});

afterEach(async () => {
    unmount?.();
    unmount = null;
    await session.close();
    vi.useRealTimers();
});

describe('Bluetooth / NTP tab', () => {
    it('fills both modules, enables name and PIN by the switch, shows the NTP state', async () => {
        await show();
        expect(input('bt-pin').value).toBe('0');
        expect(input('ntp-tz').value).toBe('0');
        expect(input('bt-name').disabled).toBe(true);
        expect(text('ntp-conn-text')).toBe('Sincronizando…');
        expect(text('bt-ntp-status')).toBe('Listo');
        choose('ntp-iface', 0);
        expect(text('ntp-conn-text')).toBe('Deshabilitado');
        expect(byId('ntp-conn-state').dataset.state).toBe('disconnected');
    });

    it('writes bt then ntp, one after the other', async () => {
        await show();
        byId('bt-enabled').click();
        typeText('bt-pin', '4321');
        typeText('ntp-tz', '-3');
        byId('btn-save').click();
        await vi.advanceTimersByTimeAsync(0);
        const writes = bridgeState.calls.filter((c) => c.command === 'rtu_set_config');
        expect(writes.map((c) => c.args.data)).toEqual([
            { bluetooth: { enabled: 1, name: 'NodeQ', pin: 4321 } },
            { ntp: { iface: 1, server: 'pool.ntp.org', timezone: -3 } },
        ]);
        expect(text('bt-ntp-status')).toBe('Guardado');
    });

    it('stops at a failed bt write', async () => {
        await show();
        bridgeState.answers.rtu_set_config = new Error('Valor fuera de rango: pin');
        byId('btn-save').click();
        await vi.advanceTimersByTimeAsync(0);
        expect(bridgeState.calls.filter((c) => c.command === 'rtu_set_config')).toHaveLength(1);
        expect(text('bt-ntp-status')).toBe('Valor fuera de rango: pin');
    });
});
