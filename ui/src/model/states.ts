/**
 * The three states of a connection indicator, shown green, amber and red.
 */
import { DeviceConstants as C } from '../generated/deviceConstants';

export type StateClass = 'connected' | 'connecting' | 'disconnected';

export function wifiStateClass(status: unknown): StateClass {
    if (status === C.WIFI_STATUS_CONNECTED || status === C.WIFI_STATUS_ETH_CONNECTED) {
        return 'connected';
    }
    return status === C.WIFI_STATUS_CONNECTING ? 'connecting' : 'disconnected';
}

export function mqttStateClass(status: unknown): StateClass {
    if (status === C.MQTT_STATUS_CONNECTED) {
        return 'connected';
    }
    return status === C.MQTT_STATUS_CONNECTING ? 'connecting' : 'disconnected';
}

export function modemStateClass(status: unknown): StateClass {
    if (typeof status !== 'number') {
        return 'disconnected';
    }
    if (status === C.MODEM_STATUS_CONNECTED) {
        return 'connected';
    }
    return status >= C.MODEM_STATUS_TURNING_ON && status <= C.MODEM_STATUS_CONNECTING
        ? 'connecting'
        : 'disconnected';
}

export function loraStateClass(status: unknown): StateClass {
    if (status === C.LORA_STATUS_JOINED) {
        return 'connected';
    }
    return status === C.LORA_STATUS_TURNING_ON ||
        status === C.LORA_STATUS_ON ||
        status === C.LORA_STATUS_JOINING
        ? 'connecting'
        : 'disconnected';
}
