import { describe, expect, it } from 'vitest';
import { DeviceConstants as C } from '../generated/deviceConstants';
import { defaultConfiguration, readOfflineModule, writeOfflineModule } from './config';
import { labelOr, slaveBusLabel, WAN_MODULE_LABELS } from './labels';
import { LTE_BANDS, networksOf, unsupportedBandPositions } from './modem';
import { ipv4Text, readSlaves, readStatus } from './records';
import { DEFAULT_BLUETOOTH_PIN, DEFAULT_NTP_SERVER } from './settings';
import { loraStateClass, modemStateClass, mqttStateClass, wifiStateClass } from './states';
import { versionText } from './version';

describe('version text', () => {
    it.each([
        [5000, 'v5.0.00'],
        [3302, 'v3.3.02'],
        [302, 'v0.3.02'],
        [0, 'v0.0.00'],
        [5001, 'v5.0.01'],
    ])('%i reads %s', (version, text) => {
        expect(versionText(version)).toBe(text);
    });
});

describe('offline configuration', () => {
    it('starts from the documented defaults', () => {
        const config = defaultConfiguration();
        expect(Object.keys(config)).toEqual([
            'wifi_ap',
            'wifi_sta',
            'lora',
            'modem',
            'mqtt',
            'ntp',
            'serial',
            'modbus',
            'sms',
            'bluetooth',
            'io',
            'script',
        ]);
        expect(config.bluetooth).toEqual({ enabled: 0, name: 'NodeQ', pin: DEFAULT_BLUETOOTH_PIN });
        expect(String(DEFAULT_BLUETOOTH_PIN)).toMatch(/^\d{4}$/);
        expect(config.ntp).toEqual({ iface: 0, server: DEFAULT_NTP_SERVER, timezone: 0 });
        expect(config.serial).toEqual({ baud_rate_0: 2, baud_rate_1: 2, parity_0: 0, parity_1: 0 });
        expect(config.modbus).toEqual({ slave_id: 1, tcp_port: 502, gateway: 0 });
        expect(config.mqtt).toMatchObject({ watchdog: 60, certificate: '' });
        expect(config.wifi_sta).toMatchObject({ subnet: '255.255.255.0', ip: '0.0.0.0' });
        const io = config.io as Record<string, unknown>;
        expect(io.debounce_input_0).toBe(50);
        expect(io.debounce_input_13).toBe(50);
        expect(io.debounce_input_14).toBeUndefined();
        expect(config.script).toEqual({ run: 0, asm: '', code: '', _source: '' });
        expect('info' in config).toBe(false);
    });

    it('gives a fresh copy each time', () => {
        const a = defaultConfiguration();
        (a.sms as { phones: string[] }).phones.push('123');
        expect((defaultConfiguration().sms as { phones: string[] }).phones).toEqual([]);
    });

    it.each([
        ['wifi', {}, { wifi_ap: {}, wifi_sta: {} }],
        ['bt', { bluetooth: { name: 'x' } }, { name: 'x' }],
        ['bt', {}, {}],
        ['mqtt_cert', {}, { certificate: '' }],
        ['mqtt_cert', { mqtt: { uri: 'a' } }, { certificate: '' }],
        ['mqtt_cert', { mqtt: { certificate: 'PEM' } }, { certificate: 'PEM' }],
        ['modem', { modem: { apn: 'a' } }, { apn: 'a' }],
        ['info', {}, {}],
    ])('reading %s from %j gives %j', (module, config, expected) => {
        expect(readOfflineModule(config, module)).toEqual(expected);
    });

    it('reads copies, so a page cannot change the configuration by editing what it read', () => {
        const config = defaultConfiguration();
        const modem = readOfflineModule(config, 'modem');
        modem.apn = 'changed';
        expect((config.modem as { apn: string }).apn).toBe('');
    });

    it('merges a script write and replaces other modules', () => {
        const config = defaultConfiguration();
        config.script = { run: 0, asm: 'A', code: 'B', _source: 'S' };
        writeOfflineModule(config, 'script', { script: { run: 1 } });
        expect(config.script).toEqual({ run: 1, asm: 'A', code: 'B', _source: 'S' });

        writeOfflineModule(config, 'modem', { modem: { apn: 'x' } });
        expect(config.modem).toEqual({ apn: 'x' });

        writeOfflineModule(config, 'bt', { bluetooth: { enabled: 1 } });
        expect(config.bluetooth).toEqual({ enabled: 1 });

        writeOfflineModule(config, 'wifi', { wifi_ap: { enabled: 1 }, wifi_sta: { ethernet: 1 } });
        expect(config.wifi_ap).toEqual({ enabled: 1 });
        expect(config.wifi_sta).toEqual({ ethernet: 1 });

        writeOfflineModule(config, 'info', { info: { title: 't', version: 'v' } });
        expect(config.info).toEqual({ title: 't', version: 'v' });
    });
});

describe('state classes', () => {
    it.each([
        [wifiStateClass, [3, 5], [2], [0, 1, 4, 9, undefined]],
        [mqttStateClass, [2], [1], [0, 3, undefined]],
        [modemStateClass, [6], [1, 2, 3, 4, 5], [-3, -2, -1, 0, 7, undefined]],
        [loraStateClass, [4], [1, 2, 3], [0, 5, 6, undefined]],
    ])('%o', (classOf, connected, connecting, disconnected) => {
        for (const s of connected) expect(classOf(s)).toBe('connected');
        for (const s of connecting) expect(classOf(s)).toBe('connecting');
        for (const s of disconnected) expect(classOf(s)).toBe('disconnected');
    });
});

describe('WAN modules', () => {
    it('lists the networks of each cellular module in order', () => {
        const { MODEM_NETWORK_GSM: GSM, MODEM_NETWORK_CAT_M1: M1, MODEM_NETWORK_CAT_NB1: NB1 } = C;
        expect(networksOf(C.MODEM_DEVICE_BG96)).toEqual([GSM, M1, NB1]);
        expect(networksOf(C.MODEM_DEVICE_BG95_M3)).toEqual([GSM, M1, NB1]);
        expect(networksOf(C.MODEM_DEVICE_EG91)).toEqual([
            GSM,
            C.MODEM_NETWORK_WCDMA,
            C.MODEM_NETWORK_LTE,
        ]);
        expect(networksOf(C.MODEM_DEVICE_EG915U)).toEqual([GSM, C.MODEM_NETWORK_LTE]);
        for (const other of [C.MODEM_DEVICE_RAK, C.MODEM_DEVICE_EMPTY, 8, 9, -1, null]) {
            expect(networksOf(other)).toBeUndefined();
        }
    });

    it('has 23 LTE bands and the documented restriction per module and network', () => {
        expect(LTE_BANDS).toHaveLength(23);
        const cases: [number, number, number[], number][] = [
            [C.MODEM_DEVICE_BG95_M3, C.MODEM_NETWORK_CAT_M1, [5, 17, 19], 20],
            [C.MODEM_DEVICE_BG95_M3, C.MODEM_NETWORK_CAT_NB1, [5, 13, 14, 17], 19],
            [C.MODEM_DEVICE_BG96, C.MODEM_NETWORK_CAT_M1, [5, 12, 14, 16, 18, 19, 20, 21, 22], 14],
            [
                C.MODEM_DEVICE_BG96,
                C.MODEM_NETWORK_CAT_NB1,
                [5, 12, 14, 16, 17, 18, 19, 20, 21, 22],
                13,
            ],
            [
                C.MODEM_DEVICE_EG91,
                C.MODEM_NETWORK_LTE,
                [7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 20, 21, 22],
                9,
            ],
            [
                C.MODEM_DEVICE_EG915U,
                C.MODEM_NETWORK_LTE,
                [0, 7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 20, 21, 22],
                8,
            ],
        ];
        for (const [module, network, positions, supported] of cases) {
            const missing = unsupportedBandPositions(module, network);
            expect(missing).toEqual(positions);
            expect(LTE_BANDS.length - (missing?.length ?? 0)).toBe(supported);
        }
        expect(unsupportedBandPositions(C.MODEM_DEVICE_EG91, C.MODEM_NETWORK_GSM)).toBeUndefined();
        expect(unsupportedBandPositions(C.MODEM_DEVICE_RAK, C.MODEM_NETWORK_LTE)).toBeUndefined();
    });

    it('labels WAN modules with the page fallback for unknown codes', () => {
        expect(labelOr(WAN_MODULE_LABELS, 4, (c) => `Código ${c}`)).toBe('LoRa (RAK3172)');
        expect(labelOr(WAN_MODULE_LABELS, 42, (c) => `Código ${c}`)).toBe('Código 42');
    });
});

describe('records', () => {
    it('reads a sparse status with the documented fallbacks', () => {
        const status = readStatus({ model: 3, time: { ts: '01/02/2024 10:00', synced: true } });
        expect(status.model).toBe(3);
        expect(status.syncSource).toBe(1);
        expect(status.mqttStatus).toBe(0);
        expect(status.scriptRunning).toBe(false);
        expect(status.leds).toBeNull();
        expect(status.station).toBeNull();
        expect(status.modem).toBeNull();
    });

    it('prefers sync_source over synced', () => {
        expect(readStatus({ time: { synced: true, sync_source: 2 } }).syncSource).toBe(2);
        expect(readStatus({ time: { synced: false } }).syncSource).toBe(0);
        expect(readStatus({ time: { synced: 1 } }).syncSource).toBe(1);
    });

    it('writes IPv4 numbers lowest byte first', () => {
        expect(ipv4Text(0x0104a8c0)).toBe('192.168.4.1');
        expect(ipv4Text(0xffffffff)).toBe('255.255.255.255');
    });

    it('labels slave buses', () => {
        expect(slaveBusLabel(0)).toBeNull();
        expect([1, 2].map(slaveBusLabel)).toEqual(['TCP/IP', 'TCP/IP']);
        expect([3, 4, 10, 11].map(slaveBusLabel)).toEqual(['RS485', 'RS485', 'RS485', 'RS485']);
        expect(slaveBusLabel(5)).toBe('BLE');
        expect([6, 7].map(slaveBusLabel)).toEqual(['SDI-12', 'SDI-12']);
        expect(slaveBusLabel(8)).toBe('Iface 8');
    });

    it('reads a slaves map with free slots', () => {
        expect(readSlaves([null, { iface: 5, error: true }, { iface: 3 }])).toEqual([
            null,
            { iface: 5, error: true },
            { iface: 3, error: false },
        ]);
        expect(readSlaves('nope')).toEqual([]);
    });
});
