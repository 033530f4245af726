/**
 * The device's state records (getStatus, getIoStatus, getSlaves) read into the
 * shapes the pages use. Members the device may leave out are null here.
 */
import { DeviceConstants as C } from '../generated/deviceConstants';
import { asFlag, asNumber, asObject, asText, isJsonObject } from './json';

export interface LedStatus {
    greenState: number | null;
    redState: number | null;
    greenConfig: number | null;
    redConfig: number | null;
}

export interface StationInfo {
    status: number;
    /** IPv4 address as a 32-bit number, lowest byte first octet. */
    ip: number;
    mac: string;
    signal: number | null;
}

export interface ModemInfo {
    moduleType: number | null;
    status: number | null;
    imei: string | null;
    imsi: string | null;
    signal: number | null;
    ip: string | null;
    deveui: string | null;
    devaddr: string | null;
    snr: number | null;
    rssi: number | null;
}

export interface StatusRecord {
    model: number | null;
    version: number | null;
    ext0: number | null;
    ext1: number | null;
    batteryPercentage: number | null;
    batteryStatus: number | null;
    timeText: string;
    /** 0 none, 1 NTP, 2 manual. */
    syncSource: number;
    leds: LedStatus | null;
    mqttStatus: number;
    scriptRunning: boolean;
    station: StationInfo | null;
    modem: ModemInfo | null;
}

/** Where the clock was set from: `sync_source`, or 1 (NTP) when only `synced` says true. */
function syncSourceOf(time: Record<string, unknown>): number {
    const source = asNumber(time.sync_source);
    if (source !== null) {
        return source;
    }
    return asFlag(time.synced) ? 1 : 0;
}

export function readStatus(raw: unknown): StatusRecord {
    const status = asObject(raw);
    const module = asObject(status.module);
    const battery = asObject(status.battery);
    const time = asObject(status.time);
    const io = isJsonObject(status.io) ? status.io : null;
    const sta = isJsonObject(status.info_sta) ? status.info_sta : null;
    const modem = isJsonObject(status.info_modem) ? status.info_modem : null;
    return {
        model: asNumber(status.model),
        version: asNumber(status.version),
        ext0: asNumber(module.ext0),
        ext1: asNumber(module.ext1),
        batteryPercentage: asNumber(battery.percentage),
        batteryStatus: asNumber(battery.status),
        timeText: asText(time.ts) ?? '',
        syncSource: syncSourceOf(time),
        leds:
            io === null
                ? null
                : {
                      greenState: asNumber(io.green_led_state),
                      redState: asNumber(io.red_led_state),
                      greenConfig: asNumber(io.green_led_config),
                      redConfig: asNumber(io.red_led_config),
                  },
        mqttStatus: asNumber(status.mqtt_status) ?? C.MQTT_STATUS_DISCONNECTED,
        scriptRunning: status.script_running === true,
        station:
            sta === null
                ? null
                : {
                      status: asNumber(sta.status) ?? C.WIFI_STATUS_OFF,
                      ip: asNumber(sta.ip) ?? 0,
                      mac: asText(sta.mac) ?? '',
                      signal: asNumber(sta.signal),
                  },
        modem:
            modem === null
                ? null
                : {
                      moduleType: asNumber(modem.module_type),
                      status: asNumber(modem.status),
                      imei: asText(modem.imei),
                      imsi: asText(modem.imsi),
                      signal: asNumber(modem.signal),
                      ip: asText(modem.ip),
                      deveui: asText(modem.deveui),
                      devaddr: asText(modem.devaddr),
                      snr: asNumber(modem.snr),
                      rssi: asNumber(modem.rssi),
                  },
    };
}

/** Dotted IPv4 text of an address held as a number whose lowest byte is the first octet. */
export function ipv4Text(ip: number): string {
    const value = ip >>> 0;
    return [0, 8, 16, 24].map((shift) => String((value >>> shift) & 0xff)).join('.');
}

export interface IoStatus {
    din: boolean[];
    dout: boolean[];
    ain: number[];
    analogInputsType: number;
}

export function readIoStatus(raw: unknown): IoStatus {
    const io = asObject(raw);
    const flags = (value: unknown): boolean[] =>
        Array.isArray(value) ? value.map((v) => asFlag(v)) : [];
    return {
        din: flags(io.din),
        dout: flags(io.dout),
        ain: Array.isArray(io.ain) ? io.ain.map((v) => asNumber(v) ?? 0) : [],
        analogInputsType: asNumber(io.analog_inputs_type) ?? 0,
    };
}

export interface SlaveEntry {
    iface: number;
    error: boolean;
}

/** One element per slave number; null for a free slot. */
export type SlavesMap = (SlaveEntry | null)[];

export function readSlaves(raw: unknown): SlavesMap {
    if (!Array.isArray(raw)) {
        return [];
    }
    return raw.slice(0, C.MAX_SLAVES).map((element) => {
        if (!isJsonObject(element)) {
            return null;
        }
        return { iface: asNumber(element.iface) ?? C.IFACE_NONE, error: element.error === true };
    });
}
