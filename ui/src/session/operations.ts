/**
 * Every device operation with its local-network command, its RPC method, the kind
 * of ThingsBoard RPC that carries it, and the text given in sessions of another kind.
 * How arguments become command arguments and RPC params is in `session.ts`.
 */

export type ThingsBoardCall = 'twoway' | 'oneway';

export interface OperationRoute {
    /** Command of a "tcp" session; it also receives `host` and `token`. */
    readonly command: string;
    /** RPC method over Bluetooth LE, MQTT and ThingsBoard. */
    readonly method: string;
    readonly thingsboard: ThingsBoardCall;
    /** The failure in a session of any other kind (offline, serial). */
    readonly unavailable: string;
}

export const NO_SESSION = 'No hay sesión activa';
export const SESSION_CLOSED = 'Sesión desconectada';
export const NOT_TCP = 'Not in TCP mode';
export const NOT_OFFLINE = 'Not in offline mode';
export const TCP_ONLY = 'Solo disponible en modo TCP/IP';
export const WRONG_PASSWORD = 'Contraseña incorrecta';
export const REQUEST_REFUSED = 'El equipo rechazó el pedido';
export const CONFIG_NOT_BY_SERIAL =
    'Configuración no disponible todavía por Serial (solo login en esta etapa)';

/** ThingsBoard wait for the script module, which is large. */
export const SCRIPT_TIMEOUT_MS = 30000;

const UNAVAILABLE = 'No disponible en este modo';
const LOG_UNAVAILABLE = 'Log no disponible en este modo';
const CRASH_UNAVAILABLE = 'Crash log no disponible en este modo';

function op(
    command: string,
    method: string,
    thingsboard: ThingsBoardCall,
    unavailable: string,
): OperationRoute {
    return { command, method, thingsboard, unavailable };
}

export const OPERATIONS = {
    getStatus: op('rtu_get_status', 'getStatus', 'twoway', 'Estado no disponible en este modo'),
    getIoStatus: op(
        'rtu_get_io_status',
        'getIoStatus',
        'twoway',
        'Estado de I/O no disponible en este modo',
    ),
    getSlaves: op(
        'rtu_get_slaves',
        'getSlaves',
        'twoway',
        'Mapa de esclavos no disponible en este modo',
    ),
    getConfig: op('rtu_get_config', 'getConfig', 'twoway', CONFIG_NOT_BY_SERIAL),
    setConfig: op('rtu_set_config', 'setConfig', 'twoway', CONFIG_NOT_BY_SERIAL),
    setDout: op(
        'rtu_set_dout',
        'setDout',
        'twoway',
        'Salidas digitales no disponibles en este modo',
    ),
    scriptStop: op('rtu_script_stop', 'scriptStop', 'oneway', UNAVAILABLE),
    scriptResume: op('rtu_script_resume', 'scriptResume', 'oneway', UNAVAILABLE),
    resendLog: op('rtu_resend_log', 'resend_log', 'twoway', UNAVAILABLE),
    changePassword: op('rtu_change_password', 'changePassword', 'twoway', UNAVAILABLE),
    getLogStatus: op('rtu_log_status', 'getLogStatus', 'twoway', LOG_UNAVAILABLE),
    getLogRange: op('rtu_get_log', 'getLogRange', 'twoway', LOG_UNAVAILABLE),
    clearLog: op('rtu_log_clear', 'clearLog', 'twoway', LOG_UNAVAILABLE),
    getCrashLogStatus: op(
        'rtu_get_crash_log_status',
        'getCrashLogStatus',
        'twoway',
        CRASH_UNAVAILABLE,
    ),
    getCrashLogRange: op('rtu_get_crash_log', 'getCrashLogRange', 'twoway', CRASH_UNAVAILABLE),
    syncTime: op('rtu_sync_time', 'syncTime', 'twoway', UNAVAILABLE),
    debugVariables: op(
        'rtu_debug_variables',
        'debugVariables',
        'twoway',
        'debugVariables no disponible en este modo',
    ),
    debugWriteVariable: op(
        'rtu_debug_write_variable',
        'debugWriteVariable',
        'twoway',
        'writeDebugVariable no disponible en este modo',
    ),
    // Sessions that are not RPC sessions are treated as local-network ones here.
    getDebugLog: op('rtu_get_debug_log', 'getDebugLog', 'twoway', NOT_TCP),
    debugCommand: op('rtu_debug_command', 'debugCommand', 'twoway', NOT_TCP),
    startOta: op('rtu_ota_from_url', 'startOta', 'oneway', 'OTA no disponible en este modo'),
    getOtaStatus: op(
        'rtu_get_ota_status',
        'getOtaStatus',
        'twoway',
        'getOtaStatus no disponible en este modo',
    ),
} as const satisfies Record<string, OperationRoute>;

export type OperationName = keyof typeof OPERATIONS;
