/** The words of ostrelC the editor knows: keywords, types, builtins and constants. */

export const KEYWORDS = [
    'if',
    'else',
    'while',
    'for',
    'task',
    'function',
    'return',
    'const',
    'alias',
    'as',
    'static',
    'telemetry',
    'attribute',
    'shared',
    'calendar',
    'slave',
    'query',
] as const;

export const TYPES = ['int', 'uint', 'long', 'ulong', 'float'] as const;

/** The builtin functions with the hint text of each. */
export const BUILTIN_SIGNATURES: ReadonlyMap<string, string> = new Map([
    ['delay', 'delay(ulong time [ms])'],
    ['delay_loop', 'delay_loop(ulong time [ms])'],
    ['sleep', 'sleep(ulong time [ms])'],
    ['reset', 'reset()'],
    [
        'set_green_led',
        'set_green_led(LED_OFF / LED_ON / LED_BLINK_SLOW / LED_BLINK_FAST / LED_BLIP)',
    ],
    ['set_red_led', 'set_red_led(LED_OFF / LED_ON / LED_BLINK_SLOW / LED_BLINK_FAST / LED_BLIP)'],
    ['set_output', 'set_output(uint output, uint value)'],
    ['get_output', 'get_output(uint output)'],
    ['get_input', 'get_input(uint input)'],
    ['set_power', 'set_power(POWER_OFF / POWER_12V / POWER_24V)'],
    ['log', 'log(telemetry/attribute, ...)'],
    ['report', 'report(telemetry/attribute, ...)'],
    ['set_timeout', 'ulong set_timeout(ulong timeout [ms])'],
    ['check_timeout', 'bool check_timeout(ulong timer)'],
    ['send_sms', 'send_sms(uint phone_index, uint message_index, param)'],
    ['flow', 'float flow(bool input, float liters_per_pulse, ulong debounce [ms])'],
    ['filter', 'float filter(float input, uint size, uint average, ulong timeout [ms])'],
    ['wait', 'wait(bool condition, ulong timeout [ms])'],
    ['scale', 'float scale(float value, float x0, float y0, float x1, float y1)'],
    [
        'pid',
        'float pid(float value, float set_point, float kp, float ki, float kd, float minimum, float maximum)',
    ],
    ['alarm', 'bool alarm(bool condition, ulong timeout_start [ms], ulong timeout_end [ms])'],
    ['timer', 'int timer(TIMER_TON / TIMER_TOFF / TIMER_TP, int in, ulong pt [ms])'],
    ['interval', 'bool interval(ulong value, ulong start, ulong end)'],
    ['pow', 'float pow(float x, float y)'],
    ['log_e', 'float log_e(float x)'],
    ['log_10', 'float log_10(float x)'],
    ['cos', 'float cos(float x)'],
    ['acos', 'float acos(float x)'],
    ['sin', 'float sin(float x)'],
    ['asin', 'float asin(float x)'],
    ['tan', 'float tan(float x)'],
    ['atan', 'float atan(float x)'],
    ['sqrt', 'float sqrt(float x)'],
    ['abs', 'float abs(float x)'],
    ['sunrise', 'ulong sunrise(uint day, uint month, uint year, float latitude, float longitude)'],
    ['sunset', 'ulong sunset(uint day, uint month, uint year, float latitude, float longitude)'],
    ['log_on_change', 'log_on_change(telemetry/attribute)'],
    ['report_on_change', 'report_on_change(telemetry/attribute)'],
    ['debug', 'debug(int x)'],
]);

/** The builtins the highlighter colours (every builtin function). */
export const BUILTINS = [...BUILTIN_SIGNATURES.keys()];

/** The builtin constants, in their listed order. */
export const BUILTIN_CONSTANTS = [
    'LED_OFF',
    'LED_ON',
    'LED_BLINK_SLOW',
    'LED_BLINK_FAST',
    'LED_BLIP',
    'LED_DOUBLE_BLIP',
    'TIMER_TON',
    'TIMER_TOFF',
    'TIMER_TP',
    'PARITY_NONE',
    'PARITY_EVEN',
    'PARITY_ODD',
    'POWER_OFF',
    'POWER_12V',
    'POWER_24V',
    'MODEM_STATUS_OFF',
    'MODEM_STATUS_TURNING_ON',
    'MODEM_STATUS_REGISTERING',
    'MODEM_STATUS_REGISTERED',
    'MODEM_STATUS_CONNECTING',
    'MODEM_STATUS_CONNECTED',
    'MODEM_STATUS_NO_SIM',
    'MODEM_STATUS_WAITING_PIN',
    'MODEM_STATUS_WRONG_PIN',
    'LORA_STATUS_OFF',
    'LORA_STATUS_TURNING_ON',
    'LORA_STATUS_ON',
    'LORA_STATUS_JOINING',
    'LORA_STATUS_JOINED',
    'LORA_STATUS_JOIN_TIMEOUT',
    'WIFI_STATUS_OFF',
    'WIFI_STATUS_DISCONNECTED',
    'WIFI_STATUS_CONNECTING',
    'WIFI_STATUS_CONNECTED',
    'MQTT_STATUS_DISCONNECTED',
    'MQTT_STATUS_CONNECTING',
    'MQTT_STATUS_CONNECTED',
    'BATTERY_STATUS_CHARGED',
    'BATTERY_STATUS_CHARGING',
    'BATTERY_STATUS_NO_POWER',
    'BATTERY_STATUS_OTHER',
] as const;

export const SLAVE_INTERFACES = [
    'modbus_rs485_ext1',
    'modbus_rs485_ext2',
    'tarko_rs485_ext1',
    'tarko_rs485_ext2',
    'ble',
    'modbus_tcp_lan',
    'modbus_tcp_modem',
    'sdi12_ext1',
    'sdi12_ext2',
] as const;

/** Words used inside slave(…) and query(…), highlighted as atoms too. */
export const SLAVE_WORDS = [
    ...SLAVE_INTERFACES,
    'big_endian',
    'little_endian',
    'coils',
    'inputs',
    'input_registers',
    'holding_registers',
    'efento',
    'sdi12',
    'fuellevel',
    'temperature',
    'humidity',
    'pressure',
    'iaq',
    'onoff',
    'r',
    'w',
    'rw',
] as const;

export const ATOMS = [...BUILTIN_CONSTANTS, ...SLAVE_WORDS];

/** The hint lines of slave(…), one per interface, and of query(…), one per kind. */
export const SLAVE_SIGNATURE = [
    'slave(modbus_rs485_ext1, slave_id, polling_period [s], little_endian/big_endian)',
    'slave(modbus_rs485_ext2, slave_id, polling_period [s], little_endian/big_endian)',
    'slave(modbus_tcp_lan, "ip", port, slave_id, polling_period [s], little_endian/big_endian)',
    'slave(modbus_tcp_modem, "ip", port, slave_id, polling_period [s], little_endian/big_endian)',
    'slave(ble, "mac", polling_period [s])',
    'slave(sdi12_ext1, "address", polling_period [s])',
    'slave(sdi12_ext2, "address", polling_period [s])',
    'slave(tarko_rs485_ext1, slave_id, polling_period [s])',
    'slave(tarko_rs485_ext2, slave_id, polling_period [s])',
].join('\n');

export const QUERY_SIGNATURE = [
    'query(coils, address, r/w)',
    'query(inputs, address)',
    'query(input_registers, address)',
    'query(holding_registers, address, r/w)',
    'query(efento, temperature/humidity/pressure/iaq/onoff)',
    'query(sdi12, index)',
    'query(fuellevel)',
].join('\n');

/** The hint text for a call of `name`, or undefined. */
export function signatureOf(name: string): string | undefined {
    if (name === 'slave') return SLAVE_SIGNATURE;
    if (name === 'query') return QUERY_SIGNATURE;
    return BUILTIN_SIGNATURES.get(name);
}
