import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { session } from '../../session';
import { installFrameHooks, type FrameHooks } from '../../shell/hooks';
import { bridgeState, commandsCalled, resetBridge } from '../../shell/testing/fakeBridge';
import { mount } from './index';
import { resetDashboardMemory } from './memory';

vi.mock(
    '../../bridge',
    async () => (await import('../../shell/testing/fakeBridge')).fakeBridgeModule,
);

const STATUS = {
    model: 4,
    version: 5000,
    module: { ext0: 3, ext1: 15 },
    battery: { percentage: 80, status: 0 },
    time: { ts: '01/03/2026 10:00:00', synced: true },
    io: { green_led_state: 3, red_led_state: 0, green_led_config: 2, red_led_config: 4 },
    mqtt_status: 1,
    script_running: true,
    info_sta: { status: 3, ip: 0x0104a8c0, mac: 'M', signal: -70 },
};

let hooks: { [K in keyof FrameHooks]: ReturnType<typeof vi.fn> };
let unmount: (() => void) | null = null;

function text(id: string): string | null | undefined {
    return document.getElementById(id)?.textContent;
}

async function mountDashboard(): Promise<HTMLElement> {
    const container = document.createElement('div');
    document.body.replaceChildren(container);
    unmount = mount(container);
    await vi.advanceTimersByTimeAsync(0);
    return container;
}

beforeEach(async () => {
    vi.useFakeTimers();
    resetBridge();
    resetDashboardMemory();
    hooks = {
        updateHeader: vi.fn(),
        showError: vi.fn(),
        connectionLost: vi.fn(),
        openSection: vi.fn(),
        setDeviceCard: vi.fn(),
        refreshPage: vi.fn(),
    };
    installFrameHooks(hooks as unknown as FrameHooks);
    bridgeState.answers = {
        rtu_auth: 'tok',
        rtu_get_status: STATUS,
        rtu_get_slaves: [
            null,
            { iface: 5, error: true },
            { iface: 3, error: false },
            { iface: 0, error: false },
        ],
        rtu_get_config: (args: Record<string, unknown>) =>
            args.module === 'ntp' ? { timezone: -3 } : { title: 'Planta', version: '1.2' },
    };
    await session.openTcp('10.0.0.2', 'pw');
});

afterEach(async () => {
    unmount?.();
    unmount = null;
    installFrameHooks(null);
    await session.close();
    vi.useRealTimers();
    document.body.replaceChildren();
});

describe('Dashboard', () => {
    it('renders a status, the time zone, the software information and the slave map', async () => {
        await mountDashboard();
        expect(text('dash-model')).toBe('DIN V1');
        expect(text('dash-fw')).toBe('v5.0.00');
        expect(hooks.setDeviceCard).toHaveBeenCalledWith('NodeQ DIN V1', 'Firmware v5.0.00');
        expect(text('dash-ext0')).toBe('RS-485');
        expect(text('dash-ext1')).toBe('Libre');
        expect(text('dash-battery')).toBe('80%');
        expect(text('dash-battery-note')).toBe('Cargando');
        expect(text('dash-sync')).toBe('Sincronizado con NTP');
        expect(document.getElementById('dash-sync')?.dataset.state).toBe('connected');
        expect(text('dash-tz')).toBe('Huso horario: GMT -3');
        expect(text('dash-mqtt')).toBe('Conectando');
        expect(document.getElementById('dash-mqtt')?.dataset.state).toBe('connecting');
        expect(text('dash-led-green-state')).toBe('Verde: Parpadeo rápido');
        expect(document.getElementById('led-green-dot')?.dataset.animation).toBe('blink-fast');
        expect(text('dash-lan-ip')).toBe('192.168.4.1');
        expect(text('dash-lan-signal-value')).toBe('-70 dBm (señal regular)');
        expect((document.getElementById('dash-sw-title') as HTMLInputElement).value).toBe('Planta');
        const chips = [...document.querySelectorAll<HTMLElement>('#dash-slave-map .slave-chip')];
        expect(chips.map((c) => [c.textContent, c.dataset.state])).toEqual([
            ['0libre', 'none'],
            ['1BLE', 'error'],
            ['2RS485', 'ok'],
            ['3libre', 'none'],
        ]);
    });

    it('writes nothing to the document while the readings repeat, and only what changed', async () => {
        await mountDashboard();
        const records: MutationRecord[] = [];
        const observer = new MutationObserver((seen) => records.push(...seen));
        observer.observe(document.body, {
            subtree: true,
            childList: true,
            attributes: true,
            characterData: true,
        });
        bridgeState.calls = [];
        await vi.advanceTimersByTimeAsync(10000);
        // Three status readings and one of the slaves came in, all equal to the first.
        expect(commandsCalled()).toEqual([
            'rtu_get_status',
            'rtu_get_status',
            'rtu_get_status',
            'rtu_get_slaves',
        ]);
        records.push(...observer.takeRecords());
        expect(records).toEqual([]);
        expect(hooks.setDeviceCard).toHaveBeenLastCalledWith('NodeQ DIN V1', 'Firmware v5.0.00');

        bridgeState.answers.rtu_get_status = {
            ...STATUS,
            battery: { percentage: 81, status: 0 },
            io: { ...STATUS.io, red_led_state: 1 },
        };
        await vi.advanceTimersByTimeAsync(3000);
        records.push(...observer.takeRecords());
        const changed = new Set(
            records.map((r) => {
                const target = r.target instanceof Element ? r.target : r.target.parentElement;
                return target?.id;
            }),
        );
        observer.disconnect();
        expect([...changed].sort()).toEqual(['dash-battery', 'dash-led-red-state', 'led-red-dot']);
        expect(text('dash-battery')).toBe('81%');
    });

    it('redraws the slave map only when a reading differs', async () => {
        await mountDashboard();
        const first = document.querySelector('#dash-slave-map .slave-chip');
        await vi.advanceTimersByTimeAsync(10000);
        expect(document.querySelector('#dash-slave-map .slave-chip')).toBe(first);
        bridgeState.answers.rtu_get_slaves = [{ iface: 3, error: true }];
        await vi.advanceTimersByTimeAsync(10000);
        const chips = [...document.querySelectorAll<HTMLElement>('#dash-slave-map .slave-chip')];
        expect(chips.map((c) => [c.textContent, c.dataset.state])).toEqual([['0RS485', 'error']]);
    });

    it('never overwrites the software title while the user types in it', async () => {
        const container = await mountDashboard();
        const title = container.querySelector<HTMLInputElement>('#dash-sw-title');
        if (title === null) throw new Error('no title input');
        title.focus();
        title.value = 'escribiendo';
        bridgeState.calls = [];
        (document.getElementById('btn-sync-time') as HTMLButtonElement).click();
        await vi.advanceTimersByTimeAsync(0);
        const configReads = bridgeState.calls
            .filter((c) => c.command === 'rtu_get_config')
            .map((c) => c.args.module);
        expect(configReads).toEqual(['ntp']);
        await vi.advanceTimersByTimeAsync(3000);
        expect(title.value).toBe('escribiendo');
    });

    it('takes the device as lost at the first failed status poll', async () => {
        await mountDashboard();
        bridgeState.answers.rtu_get_status = new Error('operation timed out');
        await vi.advanceTimersByTimeAsync(3000);
        expect(hooks.showError).toHaveBeenCalledTimes(1);
        expect(hooks.connectionLost).toHaveBeenCalledTimes(1);
    });

    it('says nothing of failed polls while the device restarts after a firmware update', async () => {
        await mountDashboard();
        const release = session.expectRestart();
        bridgeState.answers.rtu_get_status = new Error('operation timed out');
        await vi.advanceTimersByTimeAsync(9000);
        expect(hooks.showError).not.toHaveBeenCalled();
        expect(hooks.connectionLost).not.toHaveBeenCalled();
        release();
        await vi.advanceTimersByTimeAsync(3000);
        expect(hooks.showError).toHaveBeenCalledTimes(1);
        expect(hooks.connectionLost).toHaveBeenCalledTimes(1);
    });

    it('skips its polls while a configuration export runs, and stops them when unmounted', async () => {
        await mountDashboard();
        bridgeState.calls = [];
        session.exportInProgress = true;
        await vi.advanceTimersByTimeAsync(10000);
        expect(bridgeState.calls).toEqual([]);
        session.exportInProgress = false;
        await vi.advanceTimersByTimeAsync(10000);
        expect(commandsCalled()).toContain('rtu_get_slaves');
        // Its 3 s readings stand for the frame's connection check while it is shown.
        expect(session.pageStatusPeriod).toBe(3000);
        unmount?.();
        unmount = null;
        expect(session.pageStatusPeriod).toBeNull();
        bridgeState.calls = [];
        await vi.advanceTimersByTimeAsync(30000);
        expect(bridgeState.calls).toEqual([]);
    });

    it('shows the last values at once when the page is visited again', async () => {
        await mountDashboard();
        unmount?.();
        bridgeState.answers.rtu_get_status = () => new Promise(() => undefined);
        await mountDashboard();
        expect(text('dash-model')).toBe('DIN V1');
        expect(text('dash-lan-state')).toBe('LAN conectado');
    });

    it('saves the software information', async () => {
        await mountDashboard();
        (document.getElementById('dash-sw-version') as HTMLInputElement).value = '2.0';
        (document.getElementById('btn-save-sw-info') as HTMLButtonElement).click();
        expect(text('sw-info-status')).toBe('Guardando…');
        await vi.advanceTimersByTimeAsync(0);
        expect(bridgeState.calls.at(-1)).toEqual({
            command: 'rtu_set_config',
            args: {
                host: '10.0.0.2',
                token: 'tok',
                module: 'info',
                data: { info: { title: 'Planta', version: '2.0' } },
            },
        });
        expect(text('sw-info-status')).toBe('Guardado');
        await vi.advanceTimersByTimeAsync(2000);
        expect(text('sw-info-status')).toBe('');
    });

    it('takes back "No disponible" of the software information at the next read that works', async () => {
        bridgeState.answers.rtu_get_config = (args: Record<string, unknown>) => {
            if (args.module === 'info') throw new Error('timed out');
            return { timezone: -3 };
        };
        bridgeState.answers.rtu_sync_time = null;
        await mountDashboard();
        expect(text('sw-info-status')).toBe('No disponible');
        expect(document.getElementById('sw-info-status')?.classList.contains('err')).toBe(true);

        bridgeState.answers.rtu_get_config = (args: Record<string, unknown>) =>
            args.module === 'ntp' ? { timezone: -3 } : { title: 'Planta', version: '1.2' };
        (document.getElementById('btn-sync-time') as HTMLButtonElement).click();
        await vi.advanceTimersByTimeAsync(0);
        expect((document.getElementById('dash-sw-title') as HTMLInputElement).value).toBe('Planta');
        expect(text('sw-info-status')).toBe('');
        expect(document.getElementById('sw-info-status')?.classList.contains('err')).toBe(false);
    });

    it('shows "—" for a battery reading without a status, never "Estado null"', async () => {
        bridgeState.answers.rtu_get_status = { ...STATUS, battery: { percentage: 55 } };
        await mountDashboard();
        expect(text('dash-battery')).toBe('55%');
        expect(text('dash-battery-note')).toBe('—');
        bridgeState.answers.rtu_get_status = { ...STATUS, battery: { percentage: 55, status: 6 } };
        await vi.advanceTimersByTimeAsync(3000);
        expect(text('dash-battery-note')).toBe('Estado 6');
    });

    it('shows an offline session as unavailable, in amber, with values from the configuration', async () => {
        await session.close();
        session.openOffline();
        await session.setConfig('info', { info: { title: 'Offline', version: 'x' } });
        bridgeState.calls = [];
        await mountDashboard();
        expect(text('dash-battery')).toBe('No disponible');
        expect(text('dash-battery-note')).toBe('Modo offline');
        expect(document.getElementById('dash-mqtt')?.dataset.state).toBe('connecting');
        expect(text('dash-tz')).toBe('Huso horario: GMT +0');
        expect((document.getElementById('dash-sw-title') as HTMLInputElement).value).toBe(
            'Offline',
        );
        expect(document.getElementById('btn-sync-time')).toBeNull();
        expect(document.querySelectorAll('#dash-slave-map .slave-chip')).toHaveLength(0);
        await vi.advanceTimersByTimeAsync(20000);
        expect(bridgeState.calls).toEqual([]);
    });
});
