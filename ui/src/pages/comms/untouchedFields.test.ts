// Every tab that turns fields off writes them back as the device gave them: whatever the page
// disabled (a module not known yet, no radio, a switch off) reaches the device unchanged.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DeviceConstants as C } from '../../generated/deviceConstants';
import { session } from '../../session';
import { bridgeState, resetBridge } from '../../shell/testing/fakeBridge';
import { endPageTest } from '../../testing/pageTest';
import { byId, choose, input, setChecked, typeText } from '../shared/testing/dom';
import { mount as mountBtNtp } from './btNtp';
import { mount as mountLan } from './lan';
import { mount as mountLora } from './lora';
import { mount as mountModem } from './modem';
import { mount as mountMqtt } from './mqtt';
import { INDICATOR_REFRESH_MS, resetTabMemories } from './pattern';

vi.mock(
    '../../bridge',
    async () => (await import('../../shell/testing/fakeBridge')).fakeBridgeModule,
);

type Json = Record<string, unknown>;

const MODEM: Json = {
    on_at_startup: 1,
    use_data: 1,
    use_sms: 1,
    use_gps: 0,
    accept_connections: 1,
    network: 4,
    lte_bands: 0b10_0101, // B1, B3, B7: offered on every network of an EG91
    pin: 1234,
    apn: 'internet.planta',
    user: 'apn-user',
    password: 'apn-clave',
};

const LORA: Json = {
    on_at_startup: 0,
    band: 4, // EU868: not offered by the page
    class: 1,
    activation: 0,
    datarate: 3,
    txpower: 14,
    adr: 1,
    confirm: 1,
    mask: 129,
    appeui: '70B3D57ED0000001',
    appkey: '00112233445566778899AABBCCDDEEFF',
    devaddr: '26011F3A',
    nwkskey: '2B7E151628AED2A6ABF7158809CF4F3C',
    appskey: '3C4FCF098815F7ABA6D2AE2816157E2B',
};

const WIFI: Json = {
    wifi_ap: { enabled: 1, ssid: 'NodeQ-AP', password: 'ap-pass', hide_ssid: 1 },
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

const BT: Json = { enabled: 1, name: 'NodeQ-BT', pin: 4321 };
const NTP: Json = { iface: 1, server: 'pool.ntp.org', timezone: -3 };

const MQTT: Json = {
    iface: 0,
    format: 0,
    uri: 'mqtt://broker.local:1883',
    client_id: 'nodeq-7',
    user: 'plant',
    password: 'secret',
    watchdog: 5,
    telemetry_topic: 'plant/tele',
    attribute_topic: 'plant/attr',
    rpc_topic: 'plant/rpc',
};

const modules: Record<string, Json> = {
    modem: MODEM,
    lora: LORA,
    wifi: WIFI,
    bt: BT,
    ntp: NTP,
    mqtt: MQTT,
    mqtt_cert: { certificate: '' },
};

let status: Json = {};
let unmount: (() => void) | null = null;

/** The module type the session knows when the tab opens: what the frame's poll saw. */
async function deviceReports(record: Json): Promise<void> {
    status = record;
    await session.getStatus();
}

const wan = (moduleType: number, modemStatus?: number): Json => ({
    info_modem:
        modemStatus === undefined
            ? { module_type: moduleType }
            : { module_type: moduleType, status: modemStatus },
});

interface Row {
    name: string;
    mount: (container: HTMLElement) => () => void;
    /** What the device reports before the tab opens. */
    before: Json;
    /** What the user (and the device, over time) does before "Aplicar". */
    act: () => Promise<void>;
    /** The wrapper written by setConfig for `module`. */
    module: string;
    expected: Json;
}

const rows: Row[] = [
    {
        name: 'Módem: opened while the module is being detected, saved once it is known',
        mount: mountModem,
        before: wan(C.MODEM_DEVICE_CELULAR_UNKNOWN),
        act: async () => {
            expect(input('modem-apn').disabled).toBe(true);
            expect(input('modem-apn').value).toBe('internet.planta');
            status = wan(C.MODEM_DEVICE_EG91, 6);
            await vi.advanceTimersByTimeAsync(INDICATOR_REFRESH_MS);
            expect(input('modem-apn').disabled).toBe(false);
        },
        module: 'modem',
        expected: { modem: MODEM },
    },
    {
        name: 'Módem: saved while the module is still being detected',
        mount: mountModem,
        before: wan(C.MODEM_DEVICE_CELULAR_UNKNOWN),
        act: () => Promise.resolve(),
        module: 'modem',
        expected: { modem: MODEM },
    },
    {
        name: 'Módem: no status from the device yet',
        mount: mountModem,
        before: {},
        act: () => Promise.resolve(),
        module: 'modem',
        expected: { modem: MODEM },
    },
    {
        name: 'Módem: a LoRa module instead of a modem, startup switched',
        mount: mountModem,
        before: wan(C.MODEM_DEVICE_RAK, 2),
        act: () => {
            setChecked('modem-startup', false);
            return Promise.resolve();
        },
        module: 'modem',
        expected: { modem: { ...MODEM, on_at_startup: 0 } },
    },
    {
        name: 'Módem: "Utilizar datos" turned off after typing an APN',
        mount: mountModem,
        before: wan(C.MODEM_DEVICE_EG91, 6),
        act: () => {
            typeText('modem-apn', 'otro.apn');
            setChecked('modem-data', false);
            return Promise.resolve();
        },
        module: 'modem',
        expected: { modem: { ...MODEM, use_data: 0 } },
    },
    {
        name: 'LoRa: a modem instead of a LoRa radio, startup switched',
        mount: mountLora,
        before: wan(C.MODEM_DEVICE_BG96, 6),
        act: () => {
            setChecked('lora-startup', true);
            return Promise.resolve();
        },
        module: 'lora',
        expected: { lora: { ...LORA, on_at_startup: 1 } },
    },
    {
        name: 'LoRa: no WAN module at all',
        mount: mountLora,
        before: wan(C.MODEM_DEVICE_EMPTY),
        act: () => Promise.resolve(),
        module: 'lora',
        expected: { lora: LORA },
    },
    {
        name: 'LoRa: switched to OTAA, the ABP keys out of reach',
        mount: mountLora,
        before: wan(C.MODEM_DEVICE_RAK, 4),
        act: () => {
            typeText('lora-devaddr', 'FFFFFFFF');
            choose('lora-activation', 1);
            return Promise.resolve();
        },
        module: 'lora',
        // The radio is there: the band the page offers is written (EU868 is not offered).
        expected: { lora: { ...LORA, band: 5, activation: 1 } },
    },
    {
        name: 'LAN: AP and station turned off after typing',
        mount: mountLan,
        before: {},
        act: () => {
            typeText('ap-ssid', 'otro-ap');
            setChecked('ap-enabled', false);
            typeText('sta-ssid', 'otra-red');
            typeText('sta-ip', '10.0.0.9');
            setChecked('sta-enabled', false);
            return Promise.resolve();
        },
        module: 'wifi',
        expected: {
            wifi_ap: { ...(WIFI.wifi_ap as Json), enabled: 0 },
            wifi_sta: { ...(WIFI.wifi_sta as Json), enabled: 0 },
        },
    },
    {
        name: 'Bluetooth: turned off after typing a name',
        mount: mountBtNtp,
        before: {},
        act: () => {
            typeText('bt-name', 'otro');
            setChecked('bt-enabled', false);
            return Promise.resolve();
        },
        module: 'bt',
        expected: { bluetooth: { ...BT, enabled: 0 } },
    },
    {
        name: 'MQTT: interface "Deshabilitado"',
        mount: mountMqtt,
        before: {},
        act: () => Promise.resolve(),
        module: 'mqtt',
        expected: { mqtt: { ...MQTT, certificate: '' } },
    },
    {
        name: 'MQTT: interface turned off after typing a broker and a topic',
        mount: mountMqtt,
        before: {},
        act: () => {
            choose('mqtt-iface', 1);
            typeText('mqtt-uri', 'mqtt://otro:1883');
            typeText('mqtt-tele', 'otro/tele');
            choose('mqtt-iface', 0);
            return Promise.resolve();
        },
        module: 'mqtt',
        expected: { mqtt: { ...MQTT, certificate: '' } },
    },
];

beforeEach(async () => {
    vi.useFakeTimers();
    resetBridge();
    resetTabMemories();
    localStorage.clear();
    status = {};
    bridgeState.answers = {
        rtu_auth: 'tok',
        rtu_get_status: () => status,
        rtu_get_config: (args: Json) => structuredClone(modules[args.module as string]),
        rtu_set_config: {},
    };
    await session.openTcp('10.0.0.4', 'pw');
});

afterEach(async () => {
    await endPageTest(unmount);
    unmount = null;
});

describe('fields the user could not edit are written as the device gave them', () => {
    it.each(rows.map((row) => [row.name, row] as const))('%s', async (_, row) => {
        await deviceReports(row.before);
        const container = document.createElement('div');
        document.body.replaceChildren(container);
        unmount = row.mount(container);
        await vi.advanceTimersByTimeAsync(0);
        await row.act();
        byId('btn-save').click();
        await vi.advanceTimersByTimeAsync(0);
        const writes = bridgeState.calls.filter(
            (c) => c.command === 'rtu_set_config' && c.args.module === row.module,
        );
        expect(writes.map((c) => c.args.data)).toEqual([row.expected]);
    });
});
