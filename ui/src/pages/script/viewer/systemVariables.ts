/** The script's read-through system variables: name, type, elements, register and kind. */
import { DeviceConstants as C } from '../../../generated/deviceConstants';

import type { ValueType } from '../../../model/valueType';

export type { ValueType };

export interface SystemVariable {
    name: string;
    type: ValueType;
    elements: number;
    /** Input or holding register number of the first element. */
    register: number;
    kind: 'IR' | 'HR';
    /** Index in the system-variable area. */
    index: number;
}

type Entry = readonly [
    name: string,
    type: ValueType,
    elements: number,
    register: number,
    kind: 'IR' | 'HR',
];

const TABLE: readonly Entry[] = [
    ['ain', 'int', 8, C.IR_ANALOG_INPUTS, 'IR'],
    ['pulses', 'ulong', 14, C.HR_PULSE_COUNT, 'HR'],
    ['hours', 'int', 1, C.HR_TIME + 0, 'HR'],
    ['minutes', 'int', 1, C.HR_TIME + 1, 'HR'],
    ['seconds', 'int', 1, C.HR_TIME + 2, 'HR'],
    ['day', 'int', 1, C.HR_TIME + 3, 'HR'],
    ['month', 'int', 1, C.HR_TIME + 4, 'HR'],
    ['year', 'int', 1, C.HR_TIME + 5, 'HR'],
    ['week_day', 'int', 1, C.IR_WEEK_DAY, 'IR'],
    ['unix_ts_utc', 'ulong', 1, C.IR_UNIX_TS_UTC, 'IR'],
    ['unix_ts_local', 'ulong', 1, C.IR_UNIX_TS_LOCAL, 'IR'],
    ['sms_message', 'int', 1, C.HR_SMS_NEW_MESSAGE, 'HR'],
    ['sms_parameter', 'float', 1, C.IR_SMS_NEW_PARAMETER, 'IR'],
    ['sms_phone', 'int', 1, C.IR_SMS_NEW_PHONE, 'IR'],
    ['slave_error', 'ulong', 1, C.IR_SLAVE_ERROR, 'IR'],
    ['modem_on', 'int', 1, C.HR_MODEM_ON, 'HR'],
    ['modem_status', 'int', 1, C.IR_MODEM_STATUS, 'IR'],
    ['modem_signal', 'int', 1, C.IR_MODEM_SIGNAL, 'IR'],
    ['wifi_status', 'int', 1, C.IR_WIFI_STATUS, 'IR'],
    ['wifi_signal', 'int', 1, C.IR_WIFI_SIGNAL, 'IR'],
    ['mqtt_status', 'int', 1, C.IR_MQTT_STATUS, 'IR'],
    ['mqtt_pending_log', 'ulong', 1, C.IR_MQTT_PENDING_LOG_COUNT, 'IR'],
    ['time_synced', 'int', 1, C.IR_TIME_SYNCED, 'IR'],
    ['latitude', 'float', 1, C.IR_GPS_LATITUDE, 'IR'],
    ['longitude', 'float', 1, C.IR_GPS_LONGITUDE, 'IR'],
    ['altitude', 'float', 1, C.IR_GPS_ALTITUDE, 'IR'],
    ['speed', 'float', 1, C.IR_GPS_SPEED, 'IR'],
    ['battery_percentage', 'int', 1, C.IR_BATTERY_PERCENTAGE, 'IR'],
    ['battery_status', 'int', 1, C.IR_BATTERY_STATUS, 'IR'],
    ['battery_protection', 'int', 1, C.HR_ENABLE_BATTERY_NTC, 'HR'],
    ['enable_calendars', 'int', 1, C.HR_ENABLE_CALENDAR, 'HR'],
    ['calendar_update_period', 'uint', 1, C.HR_CALENDAR_UPDATE_PERIOD, 'HR'],
    ['internal_temperature', 'float', 1, C.IR_TEMPERATURE, 'IR'],
    ['button', 'int', 1, C.IR_BUTTON, 'IR'],
    ['calendar_events_count', 'uint', 1, C.IR_CALENDAR_EVENTS_COUNT, 'IR'],
    ['lora_on', 'int', 1, C.HR_MODEM_ON, 'HR'],
    ['lora_status', 'int', 1, C.IR_LORA_STATUS, 'IR'],
    ['lora_snr', 'int', 1, C.IR_LORA_SNR, 'IR'],
    ['lora_rssi', 'int', 1, C.IR_LORA_RSSI, 'IR'],
    ['timer_et', 'ulong', 16, C.IR_TIMER_ET, 'IR'],
];

export function registersOf(type: ValueType): number {
    return type === 'int' || type === 'uint' ? 1 : 2;
}

/** The table with each variable's index: the running sum of the registers before it. */
export const SYSTEM_VARIABLES: readonly SystemVariable[] = (() => {
    let index = 0;
    return TABLE.map(([name, type, elements, register, kind]) => {
        const entry = { name, type, elements, register, kind, index };
        index += elements * registersOf(type);
        return entry;
    });
})();
