import { describe, expect, it } from 'vitest';
import { CommandLimiter } from './limiter';
import { DeviceSession } from './session';
import { answeringInvoker, ControlledInvoker, settle } from './testing/fakeInvoker';

interface Call {
    command: string;
    args: Record<string, unknown>;
}

const silentLog = { debug: () => undefined, error: () => undefined };

/** A session whose core answers at once from `answers`, recording every call. */
function sessionWith(answers: Record<string, unknown> = {}) {
    const calls: Call[] = [];
    const invoke = answeringInvoker(answers, calls);
    const session = new DeviceSession({
        invoke,
        limiter: new CommandLimiter(invoke, silentLog),
        now: () => new Date(Date.UTC(2024, 1, 29, 23, 5, 9)),
    });
    return { session, calls };
}

async function tcpSession(answers: Record<string, unknown> = {}) {
    const env = sessionWith({ rtu_auth: 'tok', ...answers });
    await env.session.openTcp('  10.0.0.5:8080 ', 'pw');
    env.calls.length = 0;
    return env;
}

async function tbSession(answers: Record<string, unknown> = {}) {
    const env = sessionWith({ tb_login: 'jwt1', ...answers });
    await env.session.openThingsBoard({
        serverUrl: 'https://tb.example.com/',
        username: 'u',
        password: 'p',
        deviceId: 'dev',
    });
    env.calls.length = 0;
    return env;
}

async function rpcSession(kind: 'bt' | 'mqtt', answers: Record<string, unknown> = {}) {
    const env = sessionWith(answers);
    if (kind === 'bt') {
        await env.session.openBt('AA:BB', 'pw');
    } else {
        await env.session.openMqtt({
            host: 'broker',
            port: 1883,
            topic: 'nodeq/rpc',
            format: 1,
            brokerUser: '',
            brokerPassword: '',
            devicePassword: 'pw',
        });
    }
    env.calls.length = 0;
    return env;
}

interface OperationCase {
    name: string;
    run: (s: DeviceSession) => Promise<unknown>;
    tcp: Call;
    method: string;
    params: unknown;
    oneway?: boolean;
    timeoutMs?: number;
    unavailable: string;
}

const clock = { hour: 23, minute: 5, second: 9, day: 29, month: 2, year: 2024 };

const OPERATION_CASES: OperationCase[] = [
    {
        name: 'getStatus',
        run: (s) => s.getStatus(),
        tcp: { command: 'rtu_get_status', args: {} },
        method: 'getStatus',
        params: null,
        unavailable: 'Estado no disponible en este modo',
    },
    {
        name: 'getIoStatus',
        run: (s) => s.getIoStatus(),
        tcp: { command: 'rtu_get_io_status', args: {} },
        method: 'getIoStatus',
        params: null,
        unavailable: 'Estado de I/O no disponible en este modo',
    },
    {
        name: 'getSlaves',
        run: (s) => s.getSlaves(),
        tcp: { command: 'rtu_get_slaves', args: {} },
        method: 'getSlaves',
        params: null,
        unavailable: 'Mapa de esclavos no disponible en este modo',
    },
    {
        name: 'getConfig wifi',
        run: (s) => s.getConfig('wifi'),
        tcp: { command: 'rtu_get_config', args: { module: 'wifi' } },
        method: 'getConfig',
        params: 'wifi',
        unavailable: 'Configuración no disponible todavía por Serial (solo login en esta etapa)',
    },
    {
        name: 'getConfig script',
        run: (s) => s.getConfig('script'),
        tcp: { command: 'rtu_get_config', args: { module: 'script' } },
        method: 'getConfig',
        params: 'script',
        timeoutMs: 30000,
        unavailable: 'Configuración no disponible todavía por Serial (solo login en esta etapa)',
    },
    {
        name: 'setConfig io',
        run: (s) => s.setConfig('io', { io: { red_led: 1 } }),
        tcp: { command: 'rtu_set_config', args: { module: 'io', data: { io: { red_led: 1 } } } },
        method: 'setConfig',
        params: { io: { red_led: 1 } },
        unavailable: 'Configuración no disponible todavía por Serial (solo login en esta etapa)',
    },
    {
        name: 'setConfig script',
        run: (s) => s.setConfig('script', { script: { run: 1 } }),
        tcp: {
            command: 'rtu_set_config',
            args: { module: 'script', data: { script: { run: 1 } } },
        },
        method: 'setConfig',
        params: { script: { run: 1 } },
        timeoutMs: 30000,
        unavailable: 'Configuración no disponible todavía por Serial (solo login en esta etapa)',
    },
    {
        name: 'setDout',
        run: (s) => s.setDout(3, 1),
        tcp: { command: 'rtu_set_dout', args: { number: 3, state: 1 } },
        method: 'setDout',
        params: { number: 3, state: 1 },
        unavailable: 'Salidas digitales no disponibles en este modo',
    },
    {
        name: 'scriptStop',
        run: (s) => s.scriptStop(),
        tcp: { command: 'rtu_script_stop', args: {} },
        method: 'scriptStop',
        params: {},
        oneway: true,
        unavailable: 'No disponible en este modo',
    },
    {
        name: 'scriptResume',
        run: (s) => s.scriptResume(),
        tcp: { command: 'rtu_script_resume', args: {} },
        method: 'scriptResume',
        params: {},
        oneway: true,
        unavailable: 'No disponible en este modo',
    },
    {
        name: 'changePassword',
        run: (s) => s.changePassword('old', 'new'),
        tcp: { command: 'rtu_change_password', args: { actual: 'old', next: 'new' } },
        method: 'changePassword',
        params: { actual: 'old', next: 'new' },
        unavailable: 'No disponible en este modo',
    },
    {
        name: 'getLogStatus',
        run: (s) => s.getLogStatus(),
        tcp: { command: 'rtu_log_status', args: {} },
        method: 'getLogStatus',
        params: null,
        unavailable: 'Log no disponible en este modo',
    },
    {
        name: 'getLogRange',
        run: (s) => s.getLogRange(10, 50),
        tcp: { command: 'rtu_get_log', args: { from: 10, count: 50 } },
        method: 'getLogRange',
        params: { from: 10, count: 50 },
        unavailable: 'Log no disponible en este modo',
    },
    {
        name: 'clearLog',
        run: (s) => s.clearLog(),
        tcp: { command: 'rtu_log_clear', args: {} },
        method: 'clearLog',
        params: null,
        unavailable: 'Log no disponible en este modo',
    },
    {
        name: 'getCrashLogStatus',
        run: (s) => s.getCrashLogStatus(),
        tcp: { command: 'rtu_get_crash_log_status', args: {} },
        method: 'getCrashLogStatus',
        params: null,
        unavailable: 'Crash log no disponible en este modo',
    },
    {
        name: 'getCrashLogRange',
        run: (s) => s.getCrashLogRange(0, 20),
        tcp: { command: 'rtu_get_crash_log', args: { from: 0, count: 20 } },
        method: 'getCrashLogRange',
        params: { from: 0, count: 20 },
        unavailable: 'Crash log no disponible en este modo',
    },
    {
        name: 'syncTime',
        run: (s) => s.syncTime(),
        tcp: { command: 'rtu_sync_time', args: clock },
        method: 'syncTime',
        params: clock,
        unavailable: 'No disponible en este modo',
    },
    {
        name: 'debugVariables',
        run: (s) => s.debugVariables([1, 2]),
        tcp: { command: 'rtu_debug_variables', args: { vars: [1, 2] } },
        method: 'debugVariables',
        params: [1, 2],
        unavailable: 'debugVariables no disponible en este modo',
    },
    {
        name: 'debugWriteVariable without bit',
        run: (s) => s.debugWriteVariable(10, 64, 1.5),
        tcp: {
            command: 'rtu_debug_write_variable',
            args: { address: 10, varType: 64, value: 1.5, bit: null },
        },
        method: 'debugWriteVariable',
        params: { address: 10, varType: 64, value: 1.5 },
        unavailable: 'writeDebugVariable no disponible en este modo',
    },
    {
        name: 'debugWriteVariable with bit',
        run: (s) => s.debugWriteVariable(10, 0, 1, 3),
        tcp: {
            command: 'rtu_debug_write_variable',
            args: { address: 10, varType: 0, value: 1, bit: 3 },
        },
        method: 'debugWriteVariable',
        params: { address: 10, varType: 0, value: 1, bit: 3 },
        unavailable: 'writeDebugVariable no disponible en este modo',
    },
    {
        name: 'getDebugLog',
        run: (s) => s.getDebugLog(120),
        tcp: { command: 'rtu_get_debug_log', args: { from: 120 } },
        method: 'getDebugLog',
        params: { from: 120 },
        unavailable: 'Not in TCP mode',
    },
    {
        name: 'debugCommand',
        run: (s) => s.debugCommand('help'),
        tcp: { command: 'rtu_debug_command', args: { cmd: 'help' } },
        method: 'debugCommand',
        params: { cmd: 'help' },
        unavailable: 'Not in TCP mode',
    },
    {
        name: 'startOta',
        run: (s) => s.startOta('http://x/fw.bin'),
        tcp: { command: 'rtu_ota_from_url', args: { url: 'http://x/fw.bin' } },
        method: 'startOta',
        params: { url: 'http://x/fw.bin' },
        oneway: true,
        unavailable: 'OTA no disponible en este modo',
    },
    {
        name: 'getOtaStatus',
        run: (s) => s.getOtaStatus(),
        tcp: { command: 'rtu_get_ota_status', args: {} },
        method: 'getOtaStatus',
        params: {},
        unavailable: 'getOtaStatus no disponible en este modo',
    },
    {
        name: 'resend_log',
        run: (s) => s.resendLog(5),
        tcp: { command: 'rtu_resend_log', args: { count: 5 } },
        method: 'resend_log',
        params: 5,
        unavailable: 'No disponible en este modo',
    },
];

describe('device operations', () => {
    it.each(OPERATION_CASES)('$name over tcp: its command with host and token', async (c) => {
        const { session, calls } = await tcpSession();
        await c.run(session);
        expect(calls).toEqual([
            {
                command: c.tcp.command,
                args: { host: '10.0.0.5:8080', token: 'tok', ...c.tcp.args },
            },
        ]);
    });

    it.each(OPERATION_CASES)('$name over ThingsBoard', async (c) => {
        const { session, calls } = await tbSession({ tb_rpc_twoway: { reply: 'OK' } });
        await c.run(session);
        const base = {
            server: 'https://tb.example.com',
            deviceId: 'dev',
            jwt: 'jwt1',
            method: c.method,
            params: c.params,
        };
        expect(calls).toEqual([
            c.oneway === true
                ? { command: 'tb_rpc_oneway', args: base }
                : {
                      command: 'tb_rpc_twoway',
                      args: c.timeoutMs === undefined ? base : { ...base, timeoutMs: c.timeoutMs },
                  },
        ]);
    });

    it.each(OPERATION_CASES)('$name over Bluetooth and MQTT', async (c) => {
        for (const kind of ['bt', 'mqtt'] as const) {
            const command = kind === 'bt' ? 'bt_rpc' : 'mqtt_rpc';
            const { session, calls } = await rpcSession(kind, { [command]: { reply: 'OK' } });
            await c.run(session);
            expect(calls).toEqual([{ command, args: { method: c.method, params: c.params } }]);
        }
    });

    it.each(OPERATION_CASES)('$name without a session, offline and by serial', async (c) => {
        const { session, calls } = sessionWith();
        await expect(c.run(session)).rejects.toThrow('No hay sesión activa');
        session.openOffline();
        if (!c.name.startsWith('getConfig') && !c.name.startsWith('setConfig')) {
            await expect(c.run(session)).rejects.toThrow(c.unavailable);
        }
        Object.assign(session, { current: { kind: 'serialport', port: 'COM3' } });
        await expect(c.run(session)).rejects.toThrow(c.unavailable);
        expect(calls).toEqual([]);
    });

    it('refuses local-network-only operations elsewhere, even with no session', async () => {
        const { session, calls } = await rpcSession('bt');
        await expect(session.importLog(true, [])).rejects.toThrow('Solo disponible en modo TCP/IP');
        await expect(session.otaFromFile([1, 2], 'rtu.bin')).rejects.toThrow('Not in TCP mode');
        const none = sessionWith().session;
        await expect(none.importLog(false, [])).rejects.toThrow('Solo disponible en modo TCP/IP');
        await expect(none.otaFromFile([1], 'rtu.bin')).rejects.toThrow('Not in TCP mode');
        expect(calls).toEqual([]);
    });

    it('sends the tcp-only operations with the session token', async () => {
        const { session, calls } = await tcpSession();
        await session.importLog(true, [{ v: 1 }]);
        await session.otaFromFile(new Uint8Array([1, 255]), 'rtu.bin');
        expect(calls).toEqual([
            {
                command: 'rtu_log_import',
                args: { host: '10.0.0.5:8080', token: 'tok', reset: true, entries: [{ v: 1 }] },
            },
            {
                command: 'rtu_ota_from_file',
                args: {
                    host: '10.0.0.5:8080',
                    token: 'tok',
                    fileBytes: [1, 255],
                    fileName: 'rtu.bin',
                },
            },
        ]);
    });

    it('fails resend_log over RPC unless the device answers reply "OK"', async () => {
        const { session } = await rpcSession('mqtt', { mqtt_rpc: { reply: 'NO' } });
        await expect(session.resendLog(3)).rejects.toThrow('El equipo rechazó el pedido');
        const tcp = await tcpSession({ rtu_resend_log: null });
        await expect(tcp.session.resendLog(3)).resolves.toBeUndefined();
    });

    it('reads and writes modules of an offline session in memory', async () => {
        const { session, calls } = sessionWith();
        session.openOffline();
        expect(session.offlineDirty).toBe(false);
        expect(await session.getConfig('bt')).toMatchObject({ name: 'NodeQ' });
        await session.setConfig('script', { script: { run: 1 } });
        expect(session.offlineDirty).toBe(true);
        expect(await session.getConfig('script')).toEqual({
            run: 1,
            asm: '',
            code: '',
            _source: '',
        });
        expect(calls).toEqual([]);
    });
});

describe('opening and closing', () => {
    it('gives each kind its identity string', async () => {
        const { session } = sessionWith({ rtu_auth: 'tok', tb_login: 'j' });
        expect(session.identity).toBe('none');
        await session.openTcp(' 192.168.4.1 ', 'pw');
        expect(session.identity).toBe('tcp:192.168.4.1');
        expect(session.tcpHost).toBe('192.168.4.1');
        await session.openThingsBoard({
            serverUrl: 'https://tb//',
            username: 'u',
            password: 'p',
            deviceId: 'd1',
        });
        expect(session.identity).toBe('tb:https://tb/:d1');
        expect(session.thingsboardServer).toBe('https://tb/');
        await session.openMqtt({
            host: 'b',
            port: 1884,
            topic: 't/x',
            format: 0,
            brokerUser: '',
            brokerPassword: '',
            devicePassword: '',
        });
        expect(session.identity).toBe('mqtt:b:1884:t/x');
        await session.openBt('AA:BB:CC', 'pw');
        expect(session.identity).toBe('bt:AA:BB:CC');
        session.openOffline();
        expect(session.identity).toBe('offline');
    });

    it('opens ThingsBoard with one getStatus and drops the record when it fails, sending nothing more', async () => {
        const { session, calls } = sessionWith({
            tb_login: 'j',
            tb_rpc_twoway: new Error('timed out'),
        });
        await expect(
            session.openThingsBoard({
                serverUrl: 'https://tb/',
                username: 'u',
                password: 'p',
                deviceId: 'd',
            }),
        ).rejects.toThrow('timed out');
        expect(session.kind).toBeNull();
        expect(calls.map((c) => c.command)).toEqual(['tb_login', 'tb_rpc_twoway']);
        expect(calls[0]?.args).toEqual({ server: 'https://tb', username: 'u', password: 'p' });
    });

    it.each([
        ['bt' as const, { error: 'bad password' }, 'Contraseña incorrecta'],
        ['mqtt' as const, { error: 'x' }, 'Contraseña incorrecta'],
        ['mqtt' as const, new Error('timed out'), 'timed out'],
    ])('a refused %s login closes the link (%j)', async (kind, answer, message) => {
        const rpc = kind === 'bt' ? 'bt_rpc' : 'mqtt_rpc';
        const { session, calls } = sessionWith({ [rpc]: answer, bt_disconnect: new Error('gone') });
        const open =
            kind === 'bt'
                ? session.openBt('AA', 'pw')
                : session.openMqtt({
                      host: 'h',
                      port: 1,
                      topic: 't',
                      format: 0,
                      brokerUser: 'bu',
                      brokerPassword: 'bp',
                      devicePassword: 'pw',
                  });
        await expect(open).rejects.toThrow(message);
        expect(session.kind).toBeNull();
        expect(calls.map((c) => c.command)).toEqual(
            kind === 'bt'
                ? ['bt_connect', 'bt_rpc', 'bt_disconnect']
                : ['mqtt_connect', 'mqtt_rpc', 'mqtt_disconnect'],
        );
        expect(calls[1]?.args).toEqual({ method: 'login', params: 'pw' });
    });

    it.each([null, {}, { error: '' }, { ok: true }])(
        'accepts the login answer %j',
        async (answer) => {
            const { session } = sessionWith({ mqtt_rpc: answer });
            await session.openMqtt({
                host: 'h',
                port: 1,
                topic: 't',
                format: 0,
                brokerUser: '',
                brokerPassword: '',
                devicePassword: '',
            });
            expect(session.kind).toBe('mqtt');
        },
    );

    it.each([
        {
            kind: 'tcp',
            open: () => tcpSession({ rtu_auth: 'tok2' }),
            again: [['rtu_auth', { host: '10.0.0.5:8080', password: 'pw' }]],
            record: { kind: 'tcp', host: '10.0.0.5:8080', token: 'tok2' },
        },
        {
            kind: 'thingsboard',
            open: () => tbSession({ tb_rpc_twoway: {} }),
            again: [
                ['tb_login', { server: 'https://tb.example.com', username: 'u', password: 'p' }],
            ],
            record: { kind: 'thingsboard', serverUrl: 'https://tb.example.com', deviceId: 'dev' },
        },
        {
            kind: 'bt',
            open: () => rpcSession('bt', { bt_connect: null, bt_rpc: {} }),
            again: [
                ['bt_connect', { address: 'AA:BB' }],
                ['bt_rpc', { method: 'login', params: 'pw' }],
            ],
            record: { kind: 'bt', address: 'AA:BB' },
        },
        {
            kind: 'mqtt',
            open: () => rpcSession('mqtt', { mqtt_connect: null, mqtt_rpc: {} }),
            again: [
                [
                    'mqtt_connect',
                    { host: 'broker', port: 1883, topic: 'nodeq/rpc', username: '', password: '' },
                ],
                ['mqtt_rpc', { method: 'login', params: 'pw' }],
            ],
            record: { kind: 'mqtt', host: 'broker', topic: 'nodeq/rpc' },
        },
    ])('logs in again to a restarted device with the $kind login it was opened with', async (c) => {
        const { session, calls } = await c.open();
        expect(session.canLogInAgain).toBe(true);
        await session.logInAgain();
        expect(calls.map((call) => [call.command, call.args])).toEqual(c.again);
        expect(session.record).toMatchObject(c.record);
        await session.close();
        expect(session.canLogInAgain).toBe(false);
        await expect(session.logInAgain()).rejects.toThrow('No hay sesión activa');
    });

    it('a failed second login leaves the session as it was; offline has none', async () => {
        const answers: Record<string, unknown> = { rtu_auth: 'tok' };
        const { session } = sessionWith(answers);
        await session.openTcp('10.0.0.5', 'pw');
        answers.rtu_auth = new Error('Conexión rechazada por 10.0.0.5.');
        await expect(session.logInAgain()).rejects.toThrow('Conexión rechazada por 10.0.0.5.');
        expect(session.record).toEqual({ kind: 'tcp', host: '10.0.0.5', token: 'tok' });
        expect(session.canLogInAgain).toBe(true);
        session.openOffline();
        expect(session.canLogInAgain).toBe(false);
    });

    it('a close ends an expected restart', async () => {
        const { session } = await tcpSession();
        session.expectRestart();
        expect(session.restartExpected).toBe(true);
        await session.close();
        expect(session.restartExpected).toBe(false);
    });

    it('keeps the old session when an opening command fails', async () => {
        const { session } = sessionWith({ rtu_auth: new Error('Contraseña incorrecta') });
        session.openOffline();
        await expect(session.openTcp('h', 'x')).rejects.toThrow('Contraseña incorrecta');
        expect(session.kind).toBe('offline');
    });

    it('counts offline sessions', () => {
        const { session } = sessionWith();
        session.openOffline();
        session.openOffline({ modem: {} });
        expect(session.offlineGeneration).toBe(2);
        expect(session.offlineConfig()).toEqual({ modem: {} });
    });

    it('fails waiting calls at close while running ones deliver their results', async () => {
        const core = new ControlledInvoker();
        const session = new DeviceSession({
            invoke: core.invoke,
            limiter: new CommandLimiter(core.invoke, silentLog),
        });
        const opening = session.openMqtt({
            host: 'h',
            port: 1,
            topic: 't',
            format: 0,
            brokerUser: '',
            brokerPassword: '',
            devicePassword: '',
        });
        await settle();
        core.last('mqtt_connect').resolve(null);
        await settle();
        core.last('mqtt_rpc').resolve(null);
        await opening;

        const a = session.getStatus();
        const b = session.getSlaves();
        const waiting = session.getConfig('wifi');
        await settle();
        const closing = session.close();
        await expect(waiting).rejects.toThrow('Sesión desconectada');
        expect(session.kind).toBeNull();
        await expect(session.getStatus()).rejects.toThrow('No hay sesión activa');

        core.calls[2]?.resolve({ model: 1 });
        await expect(a).resolves.toEqual({ model: 1 });
        expect(session.statusSummary).toBeNull();
        core.calls[3]?.resolve([]);
        await expect(b).resolves.toEqual([]);
        await settle();
        core.last('mqtt_disconnect').reject(new Error('not connected'));
        await expect(closing).resolves.toBeUndefined();
    });

    it('sends no command when closing tcp, ThingsBoard and offline sessions', async () => {
        const { session, calls } = await tcpSession();
        await session.close();
        session.openOffline();
        await session.close();
        expect(calls).toEqual([]);
        expect(session.offlineDirty).toBe(false);
        expect(() => session.offlineConfig()).toThrow('Not in offline mode');
    });
});

describe('status post-processing', () => {
    it('keeps the status summary of the last getStatus until close', async () => {
        const { session } = await tcpSession({
            rtu_get_status: { model: 4, module: { ext0: 3, ext1: 15 } },
        });
        expect(session.statusSummary).toBeNull();
        await session.getStatus();
        expect(session.statusSummary).toEqual({ model: 4, ext0: 3, ext1: 15 });
        await session.close();
        expect(session.statusSummary).toBeNull();
    });

    it('tracks the WAN module type: a known type is never replaced by "detecting" or "not reported"', async () => {
        let reply: unknown = null;
        const { session } = await tcpSession({ rtu_get_status: () => reply });
        const sequence: [unknown, number | null][] = [
            [{ info_modem: { module_type: 8 } }, 8],
            [{ info_modem: { module_type: 0 } }, 0],
            [{ info_modem: { module_type: 8 } }, 0],
            [{ info_modem: { module_type: 65535 } }, 0],
            [{}, 0],
            [{ info_modem: { module_type: 9 } }, 0],
            [{ info_modem: { module_type: 4 } }, 4],
            [{ info_modem: { module_type: 7 } }, 7],
        ];
        for (const [status, tracked] of sequence) {
            reply = status;
            await session.getStatus();
            expect(session.trackedModemType).toBe(tracked);
        }
    });

    it('forgets the tracked type when a session for another device opens, not for the same one', async () => {
        let reply: unknown = { info_modem: { module_type: 2 } };
        const { session } = await tcpSession({
            rtu_get_status: () => reply,
            bt_connect: null,
            bt_rpc: null,
            bt_disconnect: null,
        });
        await session.getStatus();
        expect(session.trackedModemType).toBe(2);
        // The same device again (closing keeps the type; the host is trimmed the same way).
        await session.close();
        await session.openTcp('10.0.0.5:8080', 'pw');
        expect(session.trackedModemType).toBe(2);
        // Another device: nothing is tracked until its own status says so, and its
        // "detecting" reading is taken as it comes instead of being hidden behind A's type.
        await session.close();
        await session.openTcp('10.0.0.6', 'pw');
        expect(session.trackedModemType).toBeNull();
        reply = { info_modem: { module_type: 9 } };
        await session.getStatus();
        expect(session.trackedModemType).toBe(9);
        // Other kinds are other devices too, and opening one without closing still counts.
        await session.openBt('AA:BB', 'pw');
        expect(session.trackedModemType).toBeNull();
        session.openOffline();
        expect(session.trackedModemType).toBeNull();
    });

    it('starts from "not reported" when the first status has no WAN information', async () => {
        const { session } = await tcpSession({ rtu_get_status: { model: 1 } });
        await session.getStatus();
        expect(session.trackedModemType).toBe(-1);
    });
});
