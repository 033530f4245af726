/**
 * The device session: the one module of the page that knows how to reach the
 * device. It holds the session record, opens and closes it for each access mode,
 * and offers every device operation without the caller looking at the mode.
 */
import {
    defaultConfiguration,
    readOfflineModule,
    writeOfflineModule,
    type Configuration,
} from '../model/config';
import { asObject, asText, isJsonObject, type JsonObject } from '../model/json';
import { isKnownModemType } from '../model/modem';
import { readStatus } from '../model/records';
import { MODEM_TYPE_NOT_DETECTED } from '../model/labels';
import { CommandLimiter, type Invoker } from './limiter';
import {
    NO_SESSION,
    NOT_OFFLINE,
    NOT_TCP,
    OPERATIONS,
    REQUEST_REFUSED,
    SCRIPT_TIMEOUT_MS,
    SESSION_CLOSED,
    TCP_ONLY,
    WRONG_PASSWORD,
    CONFIG_NOT_BY_SERIAL,
    type OperationRoute,
} from './operations';

export type SessionRecord =
    | { readonly kind: 'tcp'; readonly host: string; readonly token: string }
    | {
          readonly kind: 'thingsboard';
          readonly serverUrl: string;
          readonly deviceId: string;
          readonly jwt: string;
      }
    | { readonly kind: 'bt'; readonly address: string }
    | {
          readonly kind: 'mqtt';
          readonly host: string;
          readonly port: number;
          readonly topic: string;
          readonly format: number;
      }
    | { readonly kind: 'offline'; config: Configuration; dirty: boolean }
    | { readonly kind: 'serialport'; readonly port: string };

export type SessionKind = SessionRecord['kind'];

/** From the last successful getStatus: what the I/O page lays its rows out from. */
export interface StatusSummary {
    model: number | null;
    ext0: number | null;
    ext1: number | null;
}

export interface BtDevice {
    address: string;
    name: string;
}

export interface MqttLogin {
    host: string;
    port: number;
    topic: string;
    format: number;
    brokerUser: string;
    brokerPassword: string;
    devicePassword: string;
}

export interface ThingsBoardLogin {
    serverUrl: string;
    username: string;
    password: string;
    deviceId: string;
}

/** Current time of the computer's clock in UTC, as syncTime sends it. */
export interface ClockFields {
    hour: number;
    minute: number;
    second: number;
    day: number;
    month: number;
    year: number;
}

export function utcClockFields(now: Date): ClockFields {
    return {
        hour: now.getUTCHours(),
        minute: now.getUTCMinutes(),
        second: now.getUTCSeconds(),
        day: now.getUTCDate(),
        month: now.getUTCMonth() + 1,
        year: now.getUTCFullYear(),
    };
}

/** The server URL as kept: one trailing "/" removed. */
export function trimServerUrl(url: string): string {
    return url.endsWith('/') ? url.slice(0, -1) : url;
}

export interface SessionOptions {
    /** Runs a command of the core (the bridge's `invoke`). */
    invoke: Invoker;
    /** The limiter every command call goes through; one over `invoke` by default. */
    limiter?: CommandLimiter;
    /** The computer's clock. */
    now?: () => Date;
}

type Listener = () => void;

/**
 * How the open session was opened, kept in memory only (never stored) so that it can log in
 * again by itself after the device restarted (a firmware update). Offline and serial have none.
 */
type KeptLogin =
    | { readonly kind: 'tcp'; readonly host: string; readonly password: string }
    | { readonly kind: 'thingsboard'; readonly login: ThingsBoardLogin }
    | { readonly kind: 'bt'; readonly address: string; readonly password: string }
    | { readonly kind: 'mqtt'; readonly login: MqttLogin };

export class DeviceSession {
    private current: SessionRecord | null = null;
    private summary: StatusSummary | null = null;
    private modemType: number | null = null;
    /** The identity of the device the tracked modem type was learned from. */
    private modemTypeOwner: string | null = null;
    private generation = 0;
    private readings = 0;
    private readonly statusPollers = new Set<{ periodMs: number }>();
    private exporting = false;
    private kept: KeptLogin | null = null;
    private restartHolds = 0;
    private readonly listeners = new Set<Listener>();
    readonly limiter: CommandLimiter;
    private readonly direct: Invoker;
    private readonly now: () => Date;

    constructor(options: SessionOptions) {
        this.direct = options.invoke;
        this.limiter = options.limiter ?? new CommandLimiter(options.invoke);
        this.now = options.now ?? (() => new Date());
    }

    // ----- state -----------------------------------------------------------------------

    /** The open session, or null. Pages read it; only this class changes it. */
    get record(): Readonly<SessionRecord> | null {
        return this.current;
    }

    get kind(): SessionKind | null {
        return this.current?.kind ?? null;
    }

    /** Identifies the device reached: per-device storage keys end with it. */
    get identity(): string {
        const s = this.current;
        if (s === null) {
            return 'none';
        }
        switch (s.kind) {
            case 'offline':
                return 'offline';
            case 'tcp':
                return `tcp:${s.host}`;
            case 'thingsboard':
                return `tb:${s.serverUrl}:${s.deviceId}`;
            case 'bt':
                return `bt:${s.address}`;
            case 'mqtt':
                return `mqtt:${s.host}:${String(s.port)}:${s.topic}`;
            case 'serialport':
                return `serial:${s.port}`;
        }
    }

    get tcpHost(): string | null {
        return this.current?.kind === 'tcp' ? this.current.host : null;
    }

    get thingsboardServer(): string | null {
        return this.current?.kind === 'thingsboard' ? this.current.serverUrl : null;
    }

    get btAddress(): string | null {
        return this.current?.kind === 'bt' ? this.current.address : null;
    }

    get mqttHost(): string | null {
        return this.current?.kind === 'mqtt' ? this.current.host : null;
    }

    /** The configuration of an offline session (the live object). */
    offlineConfig(): Configuration {
        if (this.current?.kind !== 'offline') {
            throw new Error(NOT_OFFLINE);
        }
        return this.current.config;
    }

    get offlineDirty(): boolean {
        return this.current?.kind === 'offline' && this.current.dirty;
    }

    get statusSummary(): Readonly<StatusSummary> | null {
        return this.summary;
    }

    /** Grows with every successful getStatus of the session open now (any caller's). */
    get statusReadings(): number {
        return this.readings;
    }

    /**
     * A page that reads the status every `periodMs` while it is shown says so here (and calls
     * the returned function when it stops): a slower connection check may rest on its readings.
     */
    pollsStatus(periodMs: number): () => void {
        const entry = { periodMs };
        this.statusPollers.add(entry);
        return () => {
            this.statusPollers.delete(entry);
        };
    }

    /** The shortest period of the pages reading the status now, or null when none does. */
    get pageStatusPeriod(): number | null {
        let shortest: number | null = null;
        for (const { periodMs } of this.statusPollers) {
            if (shortest === null || periodMs < shortest) shortest = periodMs;
        }
        return shortest;
    }

    /** The WAN module type last learned from getStatus, or null. */
    get trackedModemType(): number | null {
        return this.modemType;
    }

    /** Grows each time an offline session opens. */
    get offlineGeneration(): number {
        return this.generation;
    }

    /** Set while the whole configuration is read for an export; polls skip their tick. */
    get exportInProgress(): boolean {
        return this.exporting;
    }

    set exportInProgress(value: boolean) {
        this.exporting = value;
    }

    /**
     * True while the device is expected to go silent for a restart of its own (a firmware
     * update finishing): the frame's connection check and the pages' lost-connection rules
     * hold off until whoever expects it says it is over.
     */
    get restartExpected(): boolean {
        return this.restartHolds > 0;
    }

    /** Expects a restart until the returned function is called (once); a close ends it too. */
    expectRestart(): () => void {
        this.restartHolds += 1;
        let released = false;
        return () => {
            if (released) return;
            released = true;
            this.restartHolds = Math.max(0, this.restartHolds - 1);
        };
    }

    /** Whether the open session can log in again without asking the user. */
    get canLogInAgain(): boolean {
        return this.kept !== null && this.kept.kind === this.current?.kind;
    }

    /**
     * Logs in again to the same device with what the session was opened with (a device that
     * restarted forgot its sessions): a new token for tcp and thingsboard, the link and the
     * device login again for bt and mqtt. A failure leaves the session as it was.
     */
    async logInAgain(): Promise<void> {
        const kept = this.kept;
        const record = this.current;
        if (kept === null || record === null) throw new Error(NO_SESSION);
        if (kept.kind !== record.kind) throw new Error(NO_SESSION);
        const still = (): boolean => this.current === record;
        switch (kept.kind) {
            case 'tcp': {
                const token = await this.limiter.call('rtu_auth', {
                    host: kept.host,
                    password: kept.password,
                });
                if (typeof token !== 'string') throw new Error('Respuesta sin token');
                if (still()) this.setRecord({ kind: 'tcp', host: kept.host, token });
                return;
            }
            case 'thingsboard': {
                const serverUrl = trimServerUrl(kept.login.serverUrl);
                const jwt = await this.limiter.call('tb_login', {
                    server: serverUrl,
                    username: kept.login.username,
                    password: kept.login.password,
                });
                if (typeof jwt !== 'string') throw new Error('Respuesta sin token');
                if (still()) {
                    this.setRecord({
                        kind: 'thingsboard',
                        serverUrl,
                        deviceId: kept.login.deviceId,
                        jwt,
                    });
                }
                return;
            }
            case 'bt':
                await this.limiter.call('bt_connect', { address: kept.address });
                if (still()) await this.deviceLogin('bt_rpc', kept.password);
                return;
            case 'mqtt':
                await this.limiter.call('mqtt_connect', {
                    host: kept.login.host,
                    port: kept.login.port,
                    topic: kept.login.topic,
                    username: kept.login.brokerUser,
                    password: kept.login.brokerPassword,
                });
                if (still()) await this.deviceLogin('mqtt_rpc', kept.login.devicePassword);
                return;
        }
    }

    /** Called after every change of the record or its dirty flag; returns the unsubscribe. */
    subscribe(listener: Listener): () => void {
        this.listeners.add(listener);
        return () => {
            this.listeners.delete(listener);
        };
    }

    private changed(): void {
        for (const listener of [...this.listeners]) {
            listener();
        }
    }

    private setRecord(record: SessionRecord | null): void {
        this.current = record;
        if (record === null) {
            this.summary = null;
        } else if (this.identity !== this.modemTypeOwner) {
            // Another device: what was learned about the last one's module does not hold.
            this.modemType = null;
            this.modemTypeOwner = null;
        }
        this.changed();
    }

    // ----- opening and closing ---------------------------------------------------------

    async openTcp(host: string, password: string): Promise<void> {
        const trimmed = host.trim();
        const token = await this.limiter.call('rtu_auth', { host: trimmed, password });
        if (typeof token !== 'string') {
            throw new Error('Respuesta sin token');
        }
        this.setRecord({ kind: 'tcp', host: trimmed, token });
        this.kept = { kind: 'tcp', host: trimmed, password };
    }

    async openThingsBoard(login: ThingsBoardLogin): Promise<void> {
        const serverUrl = trimServerUrl(login.serverUrl);
        const jwt = await this.limiter.call('tb_login', {
            server: serverUrl,
            username: login.username,
            password: login.password,
        });
        if (typeof jwt !== 'string') {
            throw new Error('Respuesta sin token');
        }
        const record: SessionRecord = {
            kind: 'thingsboard',
            serverUrl,
            deviceId: login.deviceId,
            jwt,
        };
        this.setRecord(record);
        try {
            await this.getStatus();
        } catch (failure: unknown) {
            if (this.current === record) {
                this.setRecord(null);
            }
            throw failure;
        }
        if (this.current === record) this.kept = { kind: 'thingsboard', login: { ...login } };
    }

    async openMqtt(login: MqttLogin): Promise<void> {
        await this.limiter.call('mqtt_connect', {
            host: login.host,
            port: login.port,
            topic: login.topic,
            username: login.brokerUser,
            password: login.brokerPassword,
        });
        this.setRecord({
            kind: 'mqtt',
            host: login.host,
            port: login.port,
            topic: login.topic,
            format: login.format,
        });
        await this.rpcLogin('mqtt_rpc', login.devicePassword);
        this.kept = { kind: 'mqtt', login: { ...login } };
    }

    listBtDevices(): Promise<BtDevice[]> {
        return this.limiter.call('list_bt_devices', {}).then((result) =>
            (Array.isArray(result) ? result : []).filter(isJsonObject).map((device) => ({
                address: asText(device.address) ?? '',
                name: asText(device.name) ?? '',
            })),
        );
    }

    async openBt(address: string, password: string): Promise<void> {
        await this.limiter.call('bt_connect', { address });
        this.setRecord({ kind: 'bt', address });
        await this.rpcLogin('bt_rpc', password);
        this.kept = { kind: 'bt', address, password };
    }

    /** The device login over an RPC link; any failure closes the link again. */
    private async rpcLogin(command: 'bt_rpc' | 'mqtt_rpc', password: string): Promise<void> {
        try {
            await this.deviceLogin(command, password);
        } catch (failure: unknown) {
            await this.close().catch(() => undefined);
            throw failure;
        }
    }

    /** The RPC "login" with the device password; a refusal fails with "Contraseña incorrecta". */
    private async deviceLogin(command: 'bt_rpc' | 'mqtt_rpc', password: string): Promise<void> {
        const answer = await this.limiter.call(command, { method: 'login', params: password });
        const error = isJsonObject(answer) ? answer.error : undefined;
        if (error !== undefined && error !== null && error !== '' && error !== false) {
            throw new Error(WRONG_PASSWORD);
        }
    }

    /** Starts an offline session on `config`, or on the default configuration. */
    openOffline(config?: Configuration): void {
        this.generation += 1;
        this.kept = null;
        this.setRecord({ kind: 'offline', config: config ?? defaultConfiguration(), dirty: false });
    }

    /**
     * Ends the session: waiting calls fail with "Sesión desconectada" (running ones go
     * on), the transport's link is dropped, and the record and status summary go.
     */
    async close(): Promise<void> {
        const record = this.current;
        this.limiter.failWaiters(SESSION_CLOSED);
        let disconnect: Promise<unknown> = Promise.resolve();
        const command =
            record?.kind === 'mqtt'
                ? 'mqtt_disconnect'
                : record?.kind === 'bt'
                  ? 'bt_disconnect'
                  : record?.kind === 'serialport'
                    ? 'serial_disconnect'
                    : null;
        if (command !== null) {
            disconnect = this.limiter.call(command, {}).catch(() => undefined);
        }
        if (this.current === record) {
            this.kept = null;
            this.restartHolds = 0;
            this.setRecord(null);
        }
        await disconnect;
    }

    // ----- dispatch --------------------------------------------------------------------

    private session(): SessionRecord {
        if (this.current === null) {
            throw new Error(NO_SESSION);
        }
        return this.current;
    }

    /** Runs one operation in the current session's mode. */
    private async dispatch(
        route: OperationRoute,
        tcpArgs: Record<string, unknown>,
        params: unknown,
        timeoutMs?: number,
    ): Promise<unknown> {
        const s = this.session();
        switch (s.kind) {
            case 'tcp':
                return this.limiter.call(route.command, {
                    host: s.host,
                    token: s.token,
                    ...tcpArgs,
                });
            case 'thingsboard': {
                const base = {
                    server: s.serverUrl,
                    deviceId: s.deviceId,
                    jwt: s.jwt,
                    method: route.method,
                    params,
                };
                if (route.thingsboard === 'oneway') {
                    return this.limiter.call('tb_rpc_oneway', base);
                }
                return this.limiter.callTwoWay(
                    'tb_rpc_twoway',
                    timeoutMs === undefined ? base : { ...base, timeoutMs },
                );
            }
            case 'bt':
                return this.limiter.call('bt_rpc', { method: route.method, params });
            case 'mqtt':
                return this.limiter.call('mqtt_rpc', { method: route.method, params });
            case 'offline':
            case 'serialport':
                throw new Error(route.unavailable);
        }
    }

    // ----- device operations -----------------------------------------------------------

    async getStatus(): Promise<unknown> {
        const record = this.current;
        const result = await this.dispatch(OPERATIONS.getStatus, {}, null);
        // A reading that arrives after its session closed still reaches its caller, but
        // says nothing about the session open now.
        if (this.current === record) {
            this.readings += 1;
            this.noteStatus(result);
        }
        return result;
    }

    /** Status summary and tracked modem type from a successful getStatus. */
    private noteStatus(result: unknown): void {
        const status = readStatus(result);
        this.summary = { model: status.model, ext0: status.ext0, ext1: status.ext1 };
        const reported = status.modem?.moduleType ?? MODEM_TYPE_NOT_DETECTED;
        // Once a definite module has been seen, "still detecting" or "not reported" never
        // replaces it.
        if (!isKnownModemType(this.modemType) || isKnownModemType(reported)) {
            this.modemType = reported;
            this.modemTypeOwner = this.identity;
        }
    }

    getIoStatus(): Promise<unknown> {
        return this.dispatch(OPERATIONS.getIoStatus, {}, null);
    }

    getSlaves(): Promise<unknown> {
        return this.dispatch(OPERATIONS.getSlaves, {}, null);
    }

    async getConfig(module: string): Promise<unknown> {
        const s = this.session();
        if (s.kind === 'offline') {
            return readOfflineModule(s.config, module);
        }
        if (s.kind === 'serialport') {
            throw new Error(CONFIG_NOT_BY_SERIAL);
        }
        const timeout = module === 'script' ? SCRIPT_TIMEOUT_MS : undefined;
        return this.dispatch(OPERATIONS.getConfig, { module }, module, timeout);
    }

    /** Writes a module: `data` is the wrapper whose keys the module covers. */
    async setConfig(module: string, data: JsonObject): Promise<void> {
        const s = this.session();
        if (s.kind === 'offline') {
            writeOfflineModule(s.config, module, data);
            s.dirty = true;
            this.changed();
            return;
        }
        if (s.kind === 'serialport') {
            throw new Error(CONFIG_NOT_BY_SERIAL);
        }
        const timeout = module === 'script' ? SCRIPT_TIMEOUT_MS : undefined;
        await this.dispatch(OPERATIONS.setConfig, { module, data }, data, timeout);
    }

    async setDout(number: number, state: number): Promise<void> {
        await this.dispatch(OPERATIONS.setDout, { number, state }, { number, state });
    }

    async scriptStop(): Promise<void> {
        await this.dispatch(OPERATIONS.scriptStop, {}, {});
    }

    async scriptResume(): Promise<void> {
        await this.dispatch(OPERATIONS.scriptResume, {}, {});
    }

    async resendLog(count: number): Promise<void> {
        const overRpc = this.current !== null && this.current.kind !== 'tcp';
        const result = await this.dispatch(OPERATIONS.resendLog, { count }, count);
        if (overRpc && asObject(result).reply !== 'OK') {
            throw new Error(REQUEST_REFUSED);
        }
    }

    async changePassword(actual: string, next: string): Promise<void> {
        await this.dispatch(OPERATIONS.changePassword, { actual, next }, { actual, next });
    }

    getLogStatus(): Promise<unknown> {
        return this.dispatch(OPERATIONS.getLogStatus, {}, null);
    }

    getLogRange(from: number, count: number): Promise<unknown> {
        return this.dispatch(OPERATIONS.getLogRange, { from, count }, { from, count });
    }

    async clearLog(): Promise<void> {
        await this.dispatch(OPERATIONS.clearLog, {}, null);
    }

    getCrashLogStatus(): Promise<unknown> {
        return this.dispatch(OPERATIONS.getCrashLogStatus, {}, null);
    }

    getCrashLogRange(from: number, count: number): Promise<unknown> {
        return this.dispatch(OPERATIONS.getCrashLogRange, { from, count }, { from, count });
    }

    /** Sets the device clock to the computer's UTC time, taken now. */
    async syncTime(): Promise<void> {
        const fields = utcClockFields(this.now());
        await this.dispatch(OPERATIONS.syncTime, { ...fields }, fields);
    }

    debugVariables(vars: unknown): Promise<unknown> {
        return this.dispatch(OPERATIONS.debugVariables, { vars }, vars);
    }

    async debugWriteVariable(
        address: number,
        varType: number,
        value: number,
        bit?: number | null,
    ): Promise<void> {
        const given = bit !== undefined && bit !== null;
        await this.dispatch(
            OPERATIONS.debugWriteVariable,
            { address, varType, value, bit: given ? bit : null },
            given ? { address, varType, value, bit } : { address, varType, value },
        );
    }

    getDebugLog(from: number): Promise<unknown> {
        return this.dispatch(OPERATIONS.getDebugLog, { from }, { from });
    }

    async debugCommand(cmd: string): Promise<void> {
        await this.dispatch(OPERATIONS.debugCommand, { cmd }, { cmd });
    }

    async startOta(url: string): Promise<void> {
        await this.dispatch(OPERATIONS.startOta, { url }, { url });
    }

    getOtaStatus(): Promise<unknown> {
        return this.dispatch(OPERATIONS.getOtaStatus, {}, {});
    }

    /** Local network only (also with no session). */
    async importLog(reset: boolean, entries: unknown): Promise<unknown> {
        const s = this.current;
        if (s?.kind !== 'tcp') {
            throw new Error(TCP_ONLY);
        }
        return this.limiter.call('rtu_log_import', {
            host: s.host,
            token: s.token,
            reset,
            entries,
        });
    }

    /** Local network only (also with no session): the core serves the image to the device. */
    async otaFromFile(bytes: Uint8Array | readonly number[], fileName: string): Promise<void> {
        const s = this.current;
        if (s?.kind !== 'tcp') {
            throw new Error(NOT_TCP);
        }
        await this.limiter.call('rtu_ota_from_file', {
            host: s.host,
            token: s.token,
            fileBytes: byteList(bytes),
            fileName,
        });
    }

    /** Legacy firmware update over Modbus TCP; needs no session. */
    async otaLegacy(host: string, bytes: Uint8Array | readonly number[]): Promise<void> {
        await this.limiter.call('rtu_ota_legacy', { host, fileBytes: byteList(bytes) });
    }

    /** Firmware version over Modbus TCP; needs no session and bypasses the limiter. */
    async checkLegacyVersion(host: string): Promise<number> {
        const version = await this.direct('rtu_check_legacy_version', { host });
        if (typeof version !== 'number') {
            throw new Error('Respuesta no válida del núcleo');
        }
        return version;
    }

    /** The firmware image packaged with the application; bypasses the limiter. */
    async readBuildBin(): Promise<Uint8Array> {
        const bytes = await this.direct('rtu_read_build_bin', {});
        if (!Array.isArray(bytes)) {
            throw new Error('Respuesta no válida del núcleo');
        }
        return Uint8Array.from(bytes as number[]);
    }
}

/**
 * The bytes as the plain list of numbers a byte argument travels as. A loop into a list of the
 * right size: Array.from takes several times longer on a firmware image of megabytes, all of
 * it on the page's thread.
 */
function byteList(bytes: Uint8Array | readonly number[]): readonly number[] {
    if (!(bytes instanceof Uint8Array)) {
        return bytes;
    }
    const list = new Array<number>(bytes.length);
    for (let i = 0; i < bytes.length; i++) {
        list[i] = bytes[i] ?? 0;
    }
    return list;
}
