import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { session } from '../../session';
import { bridgeState, resetBridge } from '../../shell/testing/fakeBridge';
import { LAN_APPLIED, mount as mountLan } from './lan';
import { INDICATOR_REFRESH_MS, resetTabMemories } from './pattern';
import { mount as mountSerial } from './serial';
import { byId, input, select, setChecked, text, typeText } from '../shared/testing/dom';
import { endPageTest } from '../../testing/pageTest';

vi.mock(
    '../../bridge',
    async () => (await import('../../shell/testing/fakeBridge')).fakeBridgeModule,
);

const WIFI = {
    wifi_ap: { enabled: 1, ssid: 'NodeQ-AP', password: 'ap-pass', hide_ssid: 0 },
    wifi_sta: {
        enabled: 1,
        ethernet: 0,
        ssid: 'planta',
        password: 'sta-pass',
        use_static_ip: 1,
        ip: '192.168.1.50',
        subnet: '255.255.255.0',
        gateway: '192.168.1.1',
    },
};

let unmount: (() => void) | null = null;

async function show(mount: (c: HTMLElement) => () => void): Promise<void> {
    unmount?.();
    const container = document.createElement('div');
    document.body.replaceChildren(container);
    unmount = mount(container);
    await vi.advanceTimersByTimeAsync(0);
}

const calls = (command: string) => bridgeState.calls.filter((c) => c.command === command);

beforeEach(async () => {
    vi.useFakeTimers();
    resetBridge();
    resetTabMemories();
    localStorage.clear();
    bridgeState.answers = {
        rtu_auth: 'tok',
        rtu_get_status: { info_sta: { status: 2 } },
        rtu_get_config: (args: Record<string, unknown>) =>
            args.module === 'wifi'
                ? WIFI
                : args.module === 'serial'
                  ? { baud_rate_1: 7, parity_1: 2 }
                  : { slave_id: 9 },
        rtu_set_config: {},
    };
    await session.openTcp('10.0.0.2', 'pw');
});

afterEach(async () => {
    await endPageTest(unmount);
    unmount = null;
});

describe('the Communications pattern (on the LAN tab)', () => {
    it('loads, shows "Listo" for 2.5 s and the indicator in its state class', async () => {
        await show(mountLan);
        expect(input('sta-ssid').value).toBe('planta');
        expect(text('wifi-status')).toBe('Listo');
        expect(byId('wifi-status').classList.contains('ok')).toBe(true);
        expect(text('wifi-conn-text')).toBe('Conectando');
        expect(byId('wifi-conn-state').dataset.state).toBe('connecting');
        await vi.advanceTimersByTimeAsync(2500);
        expect(text('wifi-status')).toBe('');
        expect(text('btn-save')).toBe('Aplicar');
    });

    it('refreshes the indicator every 8 s, never two at once', async () => {
        let release: (() => void) | null = null;
        bridgeState.answers.rtu_get_status = () =>
            new Promise((resolve) => {
                release = () => {
                    resolve({ info_sta: { status: 5 } });
                };
            });
        await show(mountLan);
        expect(calls('rtu_get_status')).toHaveLength(1);
        await vi.advanceTimersByTimeAsync(INDICATOR_REFRESH_MS * 3);
        expect(calls('rtu_get_status')).toHaveLength(1);
        (release as (() => void) | null)?.();
        await vi.advanceTimersByTimeAsync(0);
        expect(text('wifi-conn-text')).toBe('Ethernet conectado');
        bridgeState.answers.rtu_get_status = { info_sta: { status: 9 } };
        await vi.advanceTimersByTimeAsync(INDICATOR_REFRESH_MS);
        expect(calls('rtu_get_status')).toHaveLength(2);
        expect(text('wifi-conn-text')).toBe('Estado 9');
        expect(byId('wifi-conn-state').dataset.state).toBe('disconnected');
        // Stopped at unmount.
        unmount?.();
        unmount = null;
        await vi.advanceTimersByTimeAsync(INDICATOR_REFRESH_MS * 2);
        expect(calls('rtu_get_status')).toHaveLength(2);
    });

    it('shows the kept values and indicator at the next visit before the device answers', async () => {
        await show(mountLan);
        bridgeState.answers.rtu_get_config = new Error('connection refused');
        bridgeState.answers.rtu_get_status = new Error('timed out');
        await show(mountLan);
        expect(input('sta-ssid').value).toBe('planta');
        expect(text('wifi-status')).toBe('Conexión rechazada por el equipo');
        expect(byId('wifi-status').classList.contains('err')).toBe(true);
        expect(byId('wifi-status').title).toBe('Detalles: connection refused');
        expect(text('wifi-conn-text')).toBe('El equipo no respondió (timeout)');
        expect(byId('wifi-conn-text').title).toBe('Detalles: timed out');
        // A later visit shows the kept indicator with its tooltip.
        await show(mountLan);
        expect(byId('wifi-conn-text').title).toBe('Detalles: timed out');
    });

    it('disables the save button while saving', async () => {
        await show(mountLan);
        let finish: () => void = () => undefined;
        bridgeState.answers.rtu_set_config = () =>
            new Promise<void>((resolve) => {
                finish = resolve;
            });
        byId('btn-save').click();
        await vi.advanceTimersByTimeAsync(0);
        expect((byId('btn-save') as HTMLButtonElement).disabled).toBe(true);
        expect(text('wifi-status')).toBe('Guardando…');
        finish();
        await vi.advanceTimersByTimeAsync(0);
        expect((byId('btn-save') as HTMLButtonElement).disabled).toBe(false);
        expect(text('wifi-status')).toBe('Guardado');
    });

    it('reads "Sin datos" offline and saves into the offline configuration', async () => {
        await session.close();
        session.openOffline();
        await show(mountLan);
        expect(text('wifi-conn-text')).toBe('Sin datos');
        expect(byId('wifi-conn-state').dataset.state).toBe('unknown');
        expect(text('btn-save')).toBe('Guardar');
        setChecked('sta-eth', true);
        byId('btn-save').click();
        await vi.advanceTimersByTimeAsync(0);
        expect(session.offlineDirty).toBe(true);
        expect(session.offlineConfig().wifi_sta).toMatchObject({ ethernet: 1, enabled: 0 });
        await vi.advanceTimersByTimeAsync(INDICATOR_REFRESH_MS * 2);
        expect(calls('rtu_get_status')).toHaveLength(0);
    });
});

describe('LAN tab', () => {
    it('keeps station and Ethernet apart and enables fields by their switches', async () => {
        await show(mountLan);
        expect(byId('fixedIpFields').hidden).toBe(false);
        setChecked('sta-eth', true);
        expect(input('sta-enabled').checked).toBe(false);
        expect(input('sta-ssid').disabled).toBe(true);
        expect(input('sta-password').disabled).toBe(true);
        expect(input('sta-static').disabled).toBe(false);
        expect(byId('fixedIpFields').hidden).toBe(false);
        setChecked('sta-enabled', true);
        expect(input('sta-eth').checked).toBe(false);
        expect(input('sta-ssid').disabled).toBe(false);
        setChecked('sta-enabled', false);
        expect(input('sta-static').disabled).toBe(true);
        expect(byId('fixedIpFields').hidden).toBe(true);
        setChecked('ap-enabled', false);
        expect(input('ap-ssid').disabled).toBe(true);
        expect(input('ap-hide').disabled).toBe(true);
        expect(input('ap-password').disabled).toBe(true);
        expect(input('ap-ssid').maxLength).toBe(32);
    });

    it('writes every field as shown, disabled ones included, and reads the module again', async () => {
        await show(mountLan);
        setChecked('ap-enabled', false);
        typeText('sta-ssid', 'otra-red');
        byId('btn-save').click();
        await vi.advanceTimersByTimeAsync(0);
        const write = calls('rtu_set_config')[0];
        expect(write?.args).toMatchObject({
            module: 'wifi',
            data: {
                wifi_ap: { enabled: 0, ssid: 'NodeQ-AP', password: 'ap-pass', hide_ssid: 0 },
                wifi_sta: {
                    enabled: 1,
                    ethernet: 0,
                    ssid: 'otra-red',
                    use_static_ip: 1,
                    gateway: '192.168.1.1',
                },
            },
        });
        expect(calls('rtu_get_config')).toHaveLength(2);
        expect(text('wifi-status')).toBe('Guardado');
        expect(localStorage.getItem('rtu_field_hist_wifi_sta_ssid')).toBe('["otra-red"]');
    });

    it('says the changes were applied when the device is gone after the write', async () => {
        await show(mountLan);
        bridgeState.answers.rtu_get_config = new Error('error sending request for url');
        byId('btn-save').click();
        await vi.advanceTimersByTimeAsync(0);
        expect(text('wifi-status')).toBe(LAN_APPLIED);
        expect(byId('wifi-status').classList.contains('ok')).toBe(true);
    });

    it('keeps the input and says why when the write fails', async () => {
        await show(mountLan);
        typeText('sta-ssid', 'x');
        bridgeState.answers.rtu_set_config = new Error('HTTP 500 Internal Server Error');
        byId('btn-save').click();
        await vi.advanceTimersByTimeAsync(0);
        expect(text('wifi-status')).toBe('Error interno del equipo');
        expect(input('sta-ssid').value).toBe('x');
        expect(calls('rtu_get_config')).toHaveLength(1);
    });
});

describe('Serial y Modbus tab', () => {
    it('shows defaults for missing members and writes both modules', async () => {
        await show(mountSerial);
        expect(select('baud0').value).toBe('2');
        expect(select('baud1').value).toBe('7');
        expect(select('parity1').value).toBe('2');
        expect(input('modbus-slave-id').value).toBe('9');
        expect(input('modbus-tcp-port').value).toBe('502');
        expect(input('modbus-gateway-0').checked).toBe(true);
        setChecked('modbus-gateway-2', true);
        typeText('modbus-tcp-port', '1502');
        byId('btn-save').click();
        await vi.advanceTimersByTimeAsync(0);
        const writes = calls('rtu_set_config').map((c) => c.args);
        expect(writes).toEqual([
            expect.objectContaining({
                module: 'serial',
                data: { serial: { baud_rate_0: 2, parity_0: 0, baud_rate_1: 7, parity_1: 2 } },
            }),
            expect.objectContaining({
                module: 'modbus',
                data: { modbus: { slave_id: 9, tcp_port: 1502, gateway: 2 } },
            }),
        ]);
        expect(text('serial-status')).toBe('Guardado');
    });

    it.each([
        ['modbus-slave-id', '0', 'Modbus Slave ID: número entero de 1 a 247'],
        ['modbus-slave-id', '248', 'Modbus Slave ID: número entero de 1 a 247'],
        ['modbus-tcp-port', '65536', 'Puerto Modbus TCP: número entero de 1 a 65535'],
        ['modbus-tcp-port', '', 'Puerto Modbus TCP: número entero de 1 a 65535'],
        ['modbus-tcp-port', '80.5', 'Puerto Modbus TCP: número entero de 1 a 65535'],
    ])('does not send %s = %j', async (id, value, message) => {
        await show(mountSerial);
        typeText(id, value);
        byId('btn-save').click();
        await vi.advanceTimersByTimeAsync(0);
        expect(calls('rtu_set_config')).toHaveLength(0);
        expect(text('serial-status')).toBe(message);
    });

    it('shows a failed write of either module and leaves the form as typed', async () => {
        await show(mountSerial);
        bridgeState.answers.rtu_set_config = (args: Record<string, unknown>) => {
            if (args.module === 'modbus') throw new Error('Valor fuera de rango: tcp_port');
            return {};
        };
        typeText('modbus-slave-id', '12');
        byId('btn-save').click();
        await vi.advanceTimersByTimeAsync(0);
        expect(text('serial-status')).toBe('Valor fuera de rango: tcp_port');
        expect(input('modbus-slave-id').value).toBe('12');
    });
});
