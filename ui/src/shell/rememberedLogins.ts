/**
 * The last login of each mode. The plain members go to the page's storage; the
 * passwords only to the operating system's credential store, and when that fails
 * they are simply not remembered.
 */
import { secrets } from '../bridge';
import { readStored, writeStored } from './storage';

export interface TcpLogin {
    host: string;
    pass: string;
}

export interface ThingsBoardLoginFields {
    server: string;
    user: string;
    pass: string;
    device: string;
}

export interface MqttLoginFields {
    host: string;
    port: string;
    topic: string;
    user: string;
    pass: string;
    rtuPass: string;
    format: string;
}

export interface BtLogin {
    address: string;
    pass: string;
}

export const LOGIN_KEYS = {
    tcp: 'ostrel_last_host',
    thingsboard: 'ostrel_last_tb',
    mqtt: 'ostrel_last_mqtt',
    bt: 'ostrel_last_bt',
} as const;

type LoginKey = (typeof LOGIN_KEYS)[keyof typeof LOGIN_KEYS];

/** Credential-store entry of one password member of a remembered login. */
function secretKey(key: LoginKey, member: string): string {
    return `${key}.${member}`;
}

function readObject(key: LoginKey): Record<string, unknown> | null {
    const stored = readStored(key);
    if (stored === null) {
        return null;
    }
    try {
        const parsed: unknown = JSON.parse(stored);
        if (typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed)) {
            const record = parsed as Record<string, unknown>;
            // A password must never sit in plain storage: drop one written there by anyone.
            if ('pass' in record || 'rtuPass' in record) {
                const rest = { ...record };
                delete rest.pass;
                delete rest.rtuPass;
                writeStored(key, JSON.stringify(rest));
                return rest;
            }
            return record;
        }
    } catch {
        // Not JSON: handled by the caller.
    }
    return null;
}

function text(record: Record<string, unknown> | null, member: string): string | undefined {
    const value = record?.[member];
    if (typeof value === 'string') {
        return value;
    }
    return typeof value === 'number' ? String(value) : undefined;
}

const storeWatchers = new Set<() => void>();

/** The credential store refused (none on this computer, or the user dismissed its dialog). */
function noteStoreFailure(): void {
    for (const watcher of storeWatchers) {
        watcher();
    }
}

/** Calls `watcher` whenever the credential store refuses a read or a write; returns the unwatch. */
export function onCredentialStoreFailure(watcher: () => void): () => void {
    storeWatchers.add(watcher);
    return () => {
        storeWatchers.delete(watcher);
    };
}

async function readSecret(key: LoginKey, member: string): Promise<string> {
    try {
        return (await secrets.get(secretKey(key, member))) ?? '';
    } catch {
        noteStoreFailure();
        return '';
    }
}

async function writeSecret(key: LoginKey, member: string, value: string): Promise<void> {
    try {
        if (value === '') {
            await secrets.delete(secretKey(key, member));
        } else {
            await secrets.set(secretKey(key, member), value);
        }
    } catch {
        // No credential store: the password is not remembered, and the login screen says so.
        noteStoreFailure();
    }
}

export async function readTcpLogin(): Promise<TcpLogin | null> {
    const stored = readStored(LOGIN_KEYS.tcp);
    if (stored === null) {
        return null;
    }
    const record = readObject(LOGIN_KEYS.tcp);
    if (record === null) {
        // An older value: the host alone, as plain text.
        return { host: stored, pass: '' };
    }
    return { host: text(record, 'host') ?? '', pass: await readSecret(LOGIN_KEYS.tcp, 'pass') };
}

export async function rememberTcpLogin(login: TcpLogin): Promise<void> {
    writeStored(LOGIN_KEYS.tcp, JSON.stringify({ host: login.host }));
    await writeSecret(LOGIN_KEYS.tcp, 'pass', login.pass);
}

export async function readThingsBoardLogin(): Promise<ThingsBoardLoginFields | null> {
    const record = readObject(LOGIN_KEYS.thingsboard);
    if (record === null) {
        return null;
    }
    return {
        server: text(record, 'server') ?? '',
        user: text(record, 'user') ?? '',
        device: text(record, 'device') ?? '',
        pass: await readSecret(LOGIN_KEYS.thingsboard, 'pass'),
    };
}

export async function rememberThingsBoardLogin(login: ThingsBoardLoginFields): Promise<void> {
    writeStored(
        LOGIN_KEYS.thingsboard,
        JSON.stringify({ server: login.server, user: login.user, device: login.device }),
    );
    await writeSecret(LOGIN_KEYS.thingsboard, 'pass', login.pass);
}

export async function readMqttLogin(): Promise<Partial<MqttLoginFields> | null> {
    const record = readObject(LOGIN_KEYS.mqtt);
    if (record === null) {
        return null;
    }
    const [pass, rtuPass] = await Promise.all([
        readSecret(LOGIN_KEYS.mqtt, 'pass'),
        readSecret(LOGIN_KEYS.mqtt, 'rtuPass'),
    ]);
    const login: Partial<MqttLoginFields> = {
        host: text(record, 'host') ?? '',
        port: text(record, 'port') ?? '',
        topic: text(record, 'topic') ?? '',
        user: text(record, 'user') ?? '',
        pass,
        rtuPass,
    };
    const format = text(record, 'format');
    if (format !== undefined) {
        login.format = format;
    }
    return login;
}

export async function rememberMqttLogin(login: MqttLoginFields): Promise<void> {
    writeStored(
        LOGIN_KEYS.mqtt,
        JSON.stringify({
            host: login.host,
            port: login.port,
            topic: login.topic,
            user: login.user,
            format: login.format,
        }),
    );
    await Promise.all([
        writeSecret(LOGIN_KEYS.mqtt, 'pass', login.pass),
        writeSecret(LOGIN_KEYS.mqtt, 'rtuPass', login.rtuPass),
    ]);
}

export async function readBtLogin(): Promise<BtLogin | null> {
    const record = readObject(LOGIN_KEYS.bt);
    if (record === null) {
        return null;
    }
    return {
        address: text(record, 'address') ?? '',
        pass: await readSecret(LOGIN_KEYS.bt, 'pass'),
    };
}

export async function rememberBtLogin(login: BtLogin): Promise<void> {
    writeStored(LOGIN_KEYS.bt, JSON.stringify({ address: login.address }));
    await writeSecret(LOGIN_KEYS.bt, 'pass', login.pass);
}
