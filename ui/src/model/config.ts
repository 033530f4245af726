/**
 * Configuration modules, the default configuration of an offline session, and how
 * a module is read from and written into an offline configuration.
 */
import { DeviceConstants as C } from '../generated/deviceConstants';
import { asObject, cloneJson, isJsonObject, type JsonObject } from './json';
import { DEFAULT_BLUETOOTH_PIN, DEFAULT_NTP_SERVER } from './settings';

/** Module names of getConfig / setConfig. */
export type ModuleName =
    | 'wifi'
    | 'lora'
    | 'modem'
    | 'mqtt'
    | 'mqtt_cert'
    | 'ntp'
    | 'serial'
    | 'modbus'
    | 'sms'
    | 'bt'
    | 'io'
    | 'script'
    | 'info';

/** The configuration keys each module covers (its write wrapper's keys). */
export const MODULE_KEYS: Readonly<Record<Exclude<ModuleName, 'mqtt_cert'>, readonly string[]>> = {
    wifi: ['wifi_ap', 'wifi_sta'],
    lora: ['lora'],
    modem: ['modem'],
    mqtt: ['mqtt'],
    ntp: ['ntp'],
    serial: ['serial'],
    modbus: ['modbus'],
    sms: ['sms'],
    bt: ['bluetooth'],
    io: ['io'],
    script: ['script'],
    info: ['info'],
};

/** A whole configuration: one object per configuration key. */
export type Configuration = JsonObject;

function debounceDefaults(): JsonObject {
    const fields: JsonObject = {};
    for (let i = 0; i < C.DIGITAL_INPUT_COUNT; i++) {
        fields[`debounce_input_${String(i)}`] = 50;
    }
    return fields;
}

/** A fresh copy of the configuration an offline session starts from. */
export function defaultConfiguration(): Configuration {
    return {
        wifi_ap: { enabled: 0, ssid: '', password: '', hide_ssid: 0 },
        wifi_sta: {
            enabled: 0,
            ethernet: 0,
            ssid: '',
            password: '',
            use_static_ip: 0,
            ip: '0.0.0.0',
            subnet: '255.255.255.0',
            gateway: '0.0.0.0',
        },
        lora: {
            on_at_startup: 0,
            band: C.LORA_BAND_EU433,
            class: C.LORA_CLASS_A,
            activation: C.LORA_MODE_ABP,
            appeui: '',
            appkey: '',
            devaddr: '',
            nwkskey: '',
            appskey: '',
            mask: 0,
            datarate: 0,
            adr: 0,
            txpower: 0,
            confirm: 0,
        },
        modem: {
            use_data: 0,
            use_sms: 0,
            use_gps: 0,
            on_at_startup: 0,
            network: C.MODEM_NETWORK_GSM,
            pin: 0,
            apn: '',
            user: '',
            password: '',
            lte_bands: 0,
            accept_connections: 0,
        },
        mqtt: {
            iface: C.IFACE_NONE,
            format: C.MQTT_FORMAT_JSON,
            uri: '',
            client_id: '',
            user: '',
            password: '',
            telemetry_topic: '',
            attribute_topic: '',
            rpc_topic: '',
            watchdog: 60,
            certificate: '',
        },
        ntp: { iface: C.IFACE_NONE, server: DEFAULT_NTP_SERVER, timezone: 0 },
        serial: {
            baud_rate_0: C.BAUD_RATE_9600,
            baud_rate_1: C.BAUD_RATE_9600,
            parity_0: C.PARITY_NONE,
            parity_1: C.PARITY_NONE,
        },
        modbus: { slave_id: 1, tcp_port: 502, gateway: C.MODBUS_GATEWAY_NONE },
        sms: { phones: [], messages: [], incoming: 0 },
        bluetooth: { enabled: 0, name: 'NodeQ', pin: DEFAULT_BLUETOOTH_PIN },
        io: {
            analog_inputs_type: 0,
            green_led: C.LED_CONFIG_OFF,
            red_led: C.LED_CONFIG_OFF,
            ...debounceDefaults(),
        },
        script: { run: 0, asm: '', code: '', _source: '' },
    };
}

/** Reads one module from an offline configuration; a missing part reads as an empty object. */
export function readOfflineModule(config: Configuration, module: string): JsonObject {
    switch (module) {
        case 'wifi':
            return {
                wifi_ap: cloneJson(asObject(config.wifi_ap)),
                wifi_sta: cloneJson(asObject(config.wifi_sta)),
            };
        case 'bt':
            return cloneJson(asObject(config.bluetooth));
        case 'mqtt_cert': {
            const certificate = asObject(config.mqtt).certificate;
            return { certificate: typeof certificate === 'string' ? certificate : '' };
        }
        default:
            return cloneJson(asObject(config[module]));
    }
}

/**
 * Writes one module's wrapper into an offline configuration (in place). Keys the
 * wrapper does not carry are left as they are; "script" is merged field by field.
 */
export function writeOfflineModule(config: Configuration, module: string, wrapper: unknown): void {
    const data = asObject(wrapper);
    const replace = (key: string): void => {
        if (key in data) {
            config[key] = cloneJson(data[key]);
        }
    };
    switch (module) {
        case 'wifi':
            replace('wifi_ap');
            replace('wifi_sta');
            break;
        case 'bt':
            replace('bluetooth');
            break;
        case 'script':
            if (isJsonObject(data.script)) {
                config.script = { ...asObject(config.script), ...cloneJson(data.script) };
            }
            break;
        default:
            replace(module);
    }
}
