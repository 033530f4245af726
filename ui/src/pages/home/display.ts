/**
 * What the Dashboard shows for a status record: the texts and state classes of
 * each indicator, with the LAN and WAN rules that look at earlier readings.
 */
import { DeviceConstants as C } from '../../generated/deviceConstants';
import { asNumber, asObject, asText } from '../../model/json';
import {
    LED_ANIMATIONS,
    LED_CONFIG_LABELS,
    LED_STATE_LABELS,
    LORA_STATUS_LABELS,
    MODEM_STATUS_LABELS,
    MQTT_STATUS_LABELS,
    WAN_MODULE_LABELS,
    WIFI_STATUS_LABELS,
    labelOf,
    labelOr,
    type LedAnimation,
    type LabelMap,
} from '../../model/labels';
import {
    CELLULAR_MODEM_TYPES,
    isCellularModemType,
    isKnownModemType,
    isLoraModemType,
} from '../../model/modem';
import { ipv4Text, type ModemInfo, type StationInfo } from '../../model/records';
import {
    loraStateClass,
    modemStateClass,
    mqttStateClass,
    wifiStateClass,
    type StateClass,
} from '../../model/states';

export const BATTERY_STATUS_LABELS: LabelMap = new Map([
    [C.BATTERY_STATUS_CHARGING, 'Cargando'],
    [C.BATTERY_STATUS_CHARGED, 'Carga completa'],
    [C.BATTERY_STATUS_NO_POWER, 'Sin alimentación'],
    [C.BATTERY_STATUS_OTHER, 'Otro'],
]);

export const EXPANSION_MODULE_LABELS: LabelMap = new Map([
    [C.MODULE_ENERGY_METER, 'Medidor de energía'],
    [C.MODULE_SDI12, 'SDI-12'],
    [C.MODULE_RS485, 'RS-485'],
    [C.MODULE_OUTPUTS, 'Salidas'],
    [C.MODULE_INPUTS, 'Entradas'],
    [C.MODULE_ANALOG_INPUTS, 'Entradas analógicas'],
    [C.MODULE_DIFF_OUTPUTS, 'Salidas diferenciales'],
    [C.MODULE_EMPTY, 'Libre'],
]);

/** Module type values that mean "no type reported". */
const UNREPORTED_MODULE_TYPES = new Set([-1, 65535]);

const stateCode = (code: string): string => `Estado ${code}`;

export function signalQuality(dbm: number): string {
    if (dbm >= -60) return 'buena señal';
    if (dbm >= -75) return 'señal regular';
    return 'señal débil';
}

export function signalText(dbm: number): string {
    return `${String(dbm)} dBm (${signalQuality(dbm)})`;
}

/** The battery-status label; "—" when the reading has no status. */
export function batteryNote(status: number | null): string {
    if (status === null) return '—';
    return labelOr(BATTERY_STATUS_LABELS, status, stateCode);
}

export function expansionModuleText(code: number | null): string {
    return labelOr(EXPANSION_MODULE_LABELS, code, (c) => `Código ${c} (sin nombre)`);
}

export interface Indicator {
    text: string;
    state: StateClass | null;
}

export function syncIndicator(source: number): Indicator {
    const text =
        source === 2
            ? 'Sincronizado manual'
            : source === 1
              ? 'Sincronizado con NTP'
              : 'Sin sincronización horaria';
    return { text, state: source > 0 ? 'connected' : 'disconnected' };
}

export function mqttIndicator(status: number): Indicator {
    return { text: labelOr(MQTT_STATUS_LABELS, status, stateCode), state: mqttStateClass(status) };
}

export function scriptIndicator(running: boolean): Indicator {
    return running
        ? { text: 'Ejecutando', state: 'connected' }
        : { text: 'Detenido', state: 'disconnected' };
}

export interface LedView {
    stateText: string;
    driverText: string;
    lit: boolean;
    animation: LedAnimation | null;
}

export function ledView(state: number | null, driver: number | null): LedView {
    return {
        stateText: labelOr(LED_STATE_LABELS, state, stateCode),
        driverText: labelOr(LED_CONFIG_LABELS, driver, (c) => `Modo ${c}`),
        lit: state !== null && state !== C.LED_OFF,
        animation: state === null ? null : (LED_ANIMATIONS.get(state) ?? null),
    };
}

export function timeZoneText(offset: number): string {
    return `Huso horario: GMT ${offset >= 0 ? '+' : ''}${String(offset)}`;
}

/** The time zone line from the "ntp" module as the device returns it. */
export function readTimeZone(ntp: unknown): string {
    return timeZoneText(asNumber(asObject(ntp).timezone) ?? 0);
}

export interface SoftwareInfo {
    title: string;
    version: string;
}

/** The software information from the "info" module as the device returns it. */
export function readSoftwareInfo(info: unknown): SoftwareInfo {
    const object = asObject(info);
    return { title: asText(object.title) ?? '', version: asText(object.version) ?? '' };
}

// ----- LAN -----------------------------------------------------------------------------

export interface LanMemory {
    /** The last Wi-Fi/Ethernet reading that was not disconnected. */
    last: StationInfo | null;
    /** Disconnected readings in a row. */
    disconnectedCount: number;
}

export interface LanView {
    state: StateClass;
    stateText: string;
    detail: string;
    ip: string;
    mac: string;
    /** The "Señal" row, or null when it is hidden. */
    signal: string | null;
}

const EMPTY_STATION: StationInfo = { status: C.WIFI_STATUS_OFF, ip: 0, mac: '', signal: null };

/**
 * LAN from one reading: a disconnected reading is shown only from the second in a
 * row; until then the last connected one stays on screen. Updates `memory`.
 */
export function lanView(memory: LanMemory, station: StationInfo | null): LanView {
    if (station !== null) {
        if (wifiStateClass(station.status) !== 'disconnected') {
            memory.last = station;
            memory.disconnectedCount = 0;
        } else {
            memory.disconnectedCount += 1;
        }
    }
    const shown =
        memory.last !== null && memory.disconnectedCount < 2
            ? memory.last
            : (station ?? EMPTY_STATION);
    const state = wifiStateClass(shown.status);
    const stateText =
        state === 'connected'
            ? 'LAN conectado'
            : state === 'connecting'
              ? 'LAN conectando'
              : 'LAN desconectado';
    const label = labelOr(WIFI_STATUS_LABELS, shown.status, stateCode);
    let detail = label;
    if (state !== 'disconnected' && shown.status === C.WIFI_STATUS_CONNECTED)
        detail = 'WiFi conectado';
    if (state !== 'disconnected' && shown.status === C.WIFI_STATUS_ETH_CONNECTED)
        detail = 'Ethernet conectado';
    return {
        state,
        stateText,
        detail,
        ip: shown.ip === 0 ? '—' : ipv4Text(shown.ip),
        mac: shown.mac === '' ? '—' : shown.mac,
        signal:
            shown.status === C.WIFI_STATUS_CONNECTED && shown.signal !== null
                ? signalText(shown.signal)
                : null,
    };
}

// ----- WAN -----------------------------------------------------------------------------

export interface LoraMemory {
    status: number | null;
    deveui: string | null;
    devaddr: string | null;
}

export interface WanRow {
    label: string;
    value: string;
}

export interface WanView {
    state: StateClass | null;
    stateText: string;
    detail: string;
    module: string;
    imei: string | null;
    imsi: string | null;
    /** The three rows below IMEI/IMSI; null when hidden. */
    second: WanRow | null;
    third: WanRow | null;
    fourth: WanRow | null;
}

function wanStateText(state: StateClass): string {
    return state === 'connected'
        ? 'WAN conectado'
        : state === 'connecting'
          ? 'WAN conectando'
          : 'WAN desconectado';
}

/** The module type the page goes by: the tracked type when definite, else the record's. */
export function effectiveModuleType(tracked: number | null, modem: ModemInfo | null): number {
    if (isKnownModemType(tracked)) {
        return tracked;
    }
    return modem?.moduleType ?? -1;
}

export function moduleText(type: number): string {
    if (UNREPORTED_MODULE_TYPES.has(type)) {
        return 'Desconocido';
    }
    return labelOr(WAN_MODULE_LABELS, type, (c) => `Código ${c}`);
}

/** WAN from one reading and the tracked module type. Updates the remembered LoRa values. */
export function wanView(
    lora: LoraMemory,
    tracked: number | null,
    modem: ModemInfo | null,
): WanView {
    const type = effectiveModuleType(tracked, modem);
    const view: WanView = {
        state: null,
        stateText: '—',
        detail: '—',
        module: moduleText(type),
        imei: modem?.imei ?? null,
        imsi: modem?.imsi ?? null,
        second: null,
        third: null,
        fourth: null,
    };

    if (isCellularModemType(type) || type === C.MODEM_DEVICE_EMPTY) {
        lora.status = null;
        lora.deveui = null;
        lora.devaddr = null;
    }
    const loraType = isLoraModemType(type);
    if (loraType && modem !== null) {
        if (modem.status !== null) lora.status = modem.status;
        if (modem.deveui !== null) lora.deveui = modem.deveui;
        if (modem.devaddr !== null) lora.devaddr = modem.devaddr;
    }

    if (loraType || lora.status !== null) {
        const status = modem?.status ?? lora.status;
        const state: StateClass = status === null ? 'connecting' : loraStateClass(status);
        const label =
            status === null ? 'Detectando…' : labelOr(LORA_STATUS_LABELS, status, stateCode);
        const devaddr = modem?.devaddr ?? lora.devaddr;
        view.state = state;
        view.stateText = wanStateText(state);
        view.detail = `LoRa · ${label}`;
        view.second = { label: 'DevEUI', value: modem?.deveui ?? lora.deveui ?? '—' };
        view.third = devaddr === null ? null : { label: 'DevAddr', value: devaddr };
        view.fourth =
            state === 'connected' && modem?.snr != null && modem.rssi !== null
                ? {
                      label: 'SNR / RSSI',
                      value: `${String(modem.snr)} dB / ${String(modem.rssi)} dBm`,
                  }
                : null;
        return view;
    }

    if (type === C.MODEM_DEVICE_EMPTY) {
        view.state = 'disconnected';
        view.stateText = 'Sin módulo WAN';
        return view;
    }

    if (isCellularModemType(type)) {
        const moduleLabel = CELLULAR_MODEM_TYPES.has(type)
            ? (labelOf(WAN_MODULE_LABELS, type) ?? 'Módem')
            : 'Módem';
        const status = modem?.status ?? null;
        if (status === null) {
            view.state = 'connecting';
            view.stateText = 'WAN conectando';
            view.detail = `${moduleLabel} · Reconectando…`;
            return view;
        }
        const state = modemStateClass(status);
        view.state = state;
        view.stateText = wanStateText(state);
        view.detail = `${moduleLabel} · ${labelOr(MODEM_STATUS_LABELS, status, stateCode)}`;
        if (state !== 'disconnected') {
            const signal = modem?.signal ?? null;
            const ip = modem?.ip ?? null;
            view.second = signal === null ? null : { label: 'Señal', value: signalText(signal) };
            view.third = ip === null ? null : { label: 'IP celular', value: ip };
        }
        return view;
    }

    return view;
}
