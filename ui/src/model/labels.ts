/**
 * Label maps shared by several pages. Codes are the device constants; a code that
 * is not in a map has no label here and each page shows its own fallback text.
 */
import { DeviceConstants as C } from '../generated/deviceConstants';

export type LabelMap = ReadonlyMap<number, string>;

function labels(entries: readonly (readonly [number, string])[]): LabelMap {
    return new Map(entries);
}

/** The label of `code`, or undefined when the map has none (or the code is not a number). */
export function labelOf(map: LabelMap, code: unknown): string | undefined {
    return typeof code === 'number' ? map.get(code) : undefined;
}

/** The label of `code`, or `fallback(code)` when there is none. */
export function labelOr(map: LabelMap, code: unknown, fallback: (code: string) => string): string {
    return labelOf(map, code) ?? fallback(String(code));
}

export const MODEL_LABELS = labels([
    [C.MODEL_IP68_PROTO, 'IP68 PROTO'],
    [C.MODEL_IP68_V0, 'IP68 V0'],
    [C.MODEL_DIN_V0, 'DIN V0'],
    [C.MODEL_IP68_V1, 'IP68 V1'],
    [C.MODEL_DIN_V1, 'DIN V1'],
    [C.MODEL_IP68_V2, 'IP68 V2'],
    [C.MODEL_DIN_V2, 'DIN V2'],
]);

export const WIFI_STATUS_LABELS = labels([
    [C.WIFI_STATUS_OFF, 'Apagado'],
    [C.WIFI_STATUS_DISCONNECTED, 'Desconectado'],
    [C.WIFI_STATUS_CONNECTING, 'Conectando'],
    [C.WIFI_STATUS_CONNECTED, 'Conectado'],
    [C.WIFI_STATUS_ETH_DISCONNECTED, 'Ethernet desconectado'],
    [C.WIFI_STATUS_ETH_CONNECTED, 'Ethernet conectado'],
]);

export const LED_STATE_LABELS = labels([
    [C.LED_OFF, 'Apagado'],
    [C.LED_ON, 'Encendido'],
    [C.LED_BLINK_SLOW, 'Parpadeo lento'],
    [C.LED_BLINK_FAST, 'Parpadeo rápido'],
    [C.LED_BLIP, 'Bip'],
    [C.LED_DOUBLE_BLIP, 'Doble bip'],
]);

export type LedAnimation = 'blink-slow' | 'blink-fast' | 'blip' | 'double-blip';

/** How an LED dot imitates the device LED; steady states (off, on) have no animation. */
export const LED_ANIMATIONS: ReadonlyMap<number, LedAnimation> = new Map<number, LedAnimation>([
    [C.LED_BLINK_SLOW, 'blink-slow'],
    [C.LED_BLINK_FAST, 'blink-fast'],
    [C.LED_BLIP, 'blip'],
    [C.LED_DOUBLE_BLIP, 'double-blip'],
]);

/** What drives an LED; also the option list of the LED selects, in this order. */
export const LED_CONFIG_LABELS = labels([
    [C.LED_CONFIG_OFF, 'Apagado'],
    [C.LED_CONFIG_ON, 'Encendido'],
    [C.LED_CONFIG_WIFI, 'WiFi/Ethernet'],
    [C.LED_CONFIG_MODEM, 'Módem'],
    [C.LED_CONFIG_MQTT, 'MQTT'],
    [C.LED_CONFIG_SCRIPT, 'Script'],
    [C.LED_CONFIG_LORA, 'LoRa'],
]);

export const MQTT_STATUS_LABELS = labels([
    [C.MQTT_STATUS_DISCONNECTED, 'Desconectado'],
    [C.MQTT_STATUS_CONNECTING, 'Conectando'],
    [C.MQTT_STATUS_CONNECTED, 'Conectado'],
]);

export const MODEM_STATUS_LABELS = labels([
    [C.MODEM_STATUS_NO_SIM, 'Sin SIM'],
    [C.MODEM_STATUS_WAITING_PIN, 'Esperando PIN'],
    [C.MODEM_STATUS_WRONG_PIN, 'PIN incorrecto'],
    [C.MODEM_STATUS_OFF, 'Apagado'],
    [C.MODEM_STATUS_TURNING_ON, 'Encendiendo'],
    [C.MODEM_STATUS_ON, 'Encendido'],
    [C.MODEM_STATUS_REGISTERING, 'Registrando'],
    [C.MODEM_STATUS_REGISTERED, 'Registrado'],
    [C.MODEM_STATUS_CONNECTING, 'Conectando'],
    [C.MODEM_STATUS_CONNECTED, 'Conectado'],
]);

/** The WAN module type reported while the device has not detected its module yet. */
export const MODEM_TYPE_NOT_DETECTED = -1;

export const WAN_MODULE_LABELS = labels([
    [MODEM_TYPE_NOT_DETECTED, 'Sin detectar todavía'],
    [C.MODEM_DEVICE_BG96, 'BG96'],
    [C.MODEM_DEVICE_BG95_M3, 'BG95-M3'],
    [C.MODEM_DEVICE_EG91, 'EG91'],
    [C.MODEM_DEVICE_EG915U, 'EG915U'],
    [C.MODEM_DEVICE_RAK, 'LoRa (RAK3172)'],
    [C.MODEM_DEVICE_EMPTY, 'Sin módulo WAN'],
    [C.MODEM_DEVICE_CELULAR_UNKNOWN, 'Módem (detectando modelo)'],
    [C.MODEM_DEVICE_LORA_UNKNOWN, 'LoRa (detectando modelo)'],
]);

export const MODEM_NETWORK_LABELS = labels([
    [C.MODEM_NETWORK_GSM, 'GSM'],
    [C.MODEM_NETWORK_CAT_NB1, 'LTE Cat NB1'],
    [C.MODEM_NETWORK_CAT_M1, 'LTE Cat M1'],
    [C.MODEM_NETWORK_WCDMA, 'WCDMA'],
    [C.MODEM_NETWORK_LTE, 'LTE'],
]);

export const LORA_STATUS_LABELS = labels([
    [C.LORA_STATUS_OFF, 'Apagado'],
    [C.LORA_STATUS_TURNING_ON, 'Encendiendo'],
    [C.LORA_STATUS_ON, 'Encendido'],
    [C.LORA_STATUS_JOINING, 'Uniéndose'],
    [C.LORA_STATUS_JOINED, 'Unido'],
    [C.LORA_STATUS_JOIN_TIMEOUT, 'Timeout al intentar hacer join'],
]);

const IFACE_BUS_LABELS = labels([
    [C.IFACE_WIFI, 'TCP/IP'],
    [C.IFACE_MODEM, 'TCP/IP'],
    [C.IFACE_RS485_EXT0, 'RS485'],
    [C.IFACE_RS485_EXT1, 'RS485'],
    [C.IFACE_RS485_TARKO_EXT0, 'RS485'],
    [C.IFACE_RS485_TARKO_EXT1, 'RS485'],
    [C.IFACE_BLUETOOTH, 'BLE'],
    [C.IFACE_SDI_EXT0, 'SDI-12'],
    [C.IFACE_SDI_EXT1, 'SDI-12'],
]);

/**
 * The bus a slave is on: null for `IFACE_NONE` (the slot is shown as free),
 * "Iface {code}" for a code without a name.
 */
export function slaveBusLabel(iface: number): string | null {
    if (iface === C.IFACE_NONE) {
        return null;
    }
    return IFACE_BUS_LABELS.get(iface) ?? `Iface ${String(iface)}`;
}
