/**
 * What writing one configuration over another would change: module by module in the
 * configuration file's order, each changed field by its path with both values as the
 * review shows them (secrets never in clear, long texts and base64 records shortened).
 */
import { isJsonObject, type JsonObject } from '../model/json';
import { deepEqual } from './deepEqual';

/** The file's keys in the export's order, with the labels the review shows. */
export const FILE_MODULES: readonly (readonly [key: string, label: string])[] = [
    ['wifi_ap', 'Wi-Fi (punto de acceso)'],
    ['wifi_sta', 'Wi-Fi (estación)'],
    ['lora', 'LoRa'],
    ['modem', 'Módem'],
    ['mqtt', 'MQTT'],
    ['ntp', 'NTP'],
    ['serial', 'Serial'],
    ['modbus', 'Modbus'],
    ['sms', 'SMS'],
    ['bluetooth', 'Bluetooth'],
    ['io', 'Entradas/salidas'],
    ['script', 'Script'],
    ['info', 'Información'],
];

/** Fields of the script that the review shows as source text rather than as values. */
const SCRIPT_SOURCE_FIELDS = new Set(['_source', 'code']);

export const SECRET_CHANGED = '•••• (cambia)';
export const SECRET_SAME = '(igual)';
export const ABSENT = '(no está)';

const LONG_TEXT = 48;
const SHOWN_START = 24;

export interface FieldChange {
    /** "ssid", "sta.ip", "phones[2]", "slaves[0].address". */
    path: string;
    current: string;
    incoming: string;
    secret: boolean;
}

export type ModuleState = 'changed' | 'same' | 'missing' | 'absent';

export interface ModuleComparison {
    key: string;
    label: string;
    /**
     * changed: the second configuration changes it; same: equal; missing: the second one
     * lacks it ("no incluido"); absent: only the second one has it.
     */
    state: ModuleState;
    changes: FieldChange[];
}

/** Passwords, keys and PINs: never shown, only whether they change. */
export function isSecretField(name: string): boolean {
    return /pass|key$|secret|token|^pin$/i.test(name);
}

function isBase64(text: string): boolean {
    return text.length >= 16 && text.length % 4 === 0 && /^[A-Za-z0-9+/]+={0,2}$/.test(text);
}

function base64Bytes(text: string): number {
    const padding = text.endsWith('==') ? 2 : text.endsWith('=') ? 1 : 0;
    return (text.length / 4) * 3 - padding;
}

/** A text as the review shows it: quoted, shortened with its length when long. */
function textValue(text: string): string {
    if (isBase64(text) && text.length > SHOWN_START) {
        return `base64 ${text.slice(0, 16)}… (${String(base64Bytes(text))} bytes)`;
    }
    if (text.length > LONG_TEXT) {
        const start = text.slice(0, SHOWN_START).replace(/\s+/g, ' ');
        return `"${start}…" (${String(text.length)} caracteres)`;
    }
    return JSON.stringify(text);
}

/** A copy with every secret member's value replaced, at any depth. */
function masked(value: unknown): unknown {
    if (Array.isArray(value)) {
        return value.map(masked);
    }
    if (isJsonObject(value)) {
        const out: JsonObject = {};
        for (const [k, v] of Object.entries(value)) {
            out[k] = isSecretField(k) ? '••••' : masked(v);
        }
        return out;
    }
    return value;
}

/** One value as the review shows it. */
export function valueText(value: unknown): string {
    if (value === undefined) {
        return ABSENT;
    }
    if (typeof value === 'string') {
        return textValue(value);
    }
    if (value === null || typeof value !== 'object') {
        return JSON.stringify(value);
    }
    const text = JSON.stringify(masked(value));
    if (text.length > LONG_TEXT) {
        const what = Array.isArray(value)
            ? `${String(value.length)} elementos`
            : `${String(Object.keys(value).length)} campos`;
        return `${text.slice(0, SHOWN_START)}… (${what})`;
    }
    return text;
}

function childPath(parent: string, key: string): string {
    return parent === '' ? key : `${parent}.${key}`;
}

/** Every leaf that differs, by its path; objects and arrays are walked into. */
function collect(
    path: string,
    name: string,
    current: unknown,
    incoming: unknown,
    out: FieldChange[],
): void {
    if (deepEqual(current, incoming)) {
        return;
    }
    if (isJsonObject(current) && isJsonObject(incoming)) {
        // A member the incoming object lacks is not written: the device keeps its value.
        for (const k of Object.keys(incoming)) {
            collect(childPath(path, k), k, current[k], incoming[k], out);
        }
        return;
    }
    if (Array.isArray(current) && Array.isArray(incoming)) {
        const n = Math.max(current.length, incoming.length);
        for (let i = 0; i < n; i++) {
            collect(`${path}[${String(i)}]`, name, current[i], incoming[i], out);
        }
        return;
    }
    const secret = isSecretField(name);
    out.push({
        path,
        current: secret ? (current === undefined ? ABSENT : '••••') : valueText(current),
        incoming: secret ? SECRET_CHANGED : valueText(incoming),
        secret,
    });
}

/** The changed fields of one module; the script's source fields are left to the text diff. */
export function fieldChanges(key: string, current: unknown, incoming: unknown): FieldChange[] {
    const out: FieldChange[] = [];
    if (isJsonObject(incoming)) {
        // A module missing on the other side lists every field the incoming one brings.
        const base = isJsonObject(current) ? current : {};
        for (const k of Object.keys(incoming)) {
            if (key === 'script' && SCRIPT_SOURCE_FIELDS.has(k)) continue;
            collect(k, k, base[k], incoming[k], out);
        }
        return out;
    }
    collect('', key, current, incoming, out);
    return out;
}

/**
 * Compares `incoming` (what would be written) with `current`, module by module. The
 * script's source (`_source`, `code`) is compared as text by the caller: `sourcesDiffer`
 * counts as a change of the script.
 */
export function compareConfigurations(
    current: JsonObject,
    incoming: JsonObject,
    sourcesDiffer = false,
): ModuleComparison[] {
    const known = new Set(FILE_MODULES.map(([key]) => key));
    const modules: (readonly [string, string])[] = [...FILE_MODULES];
    for (const key of Object.keys(incoming)) {
        if (!known.has(key)) modules.push([key, key]);
    }
    const out: ModuleComparison[] = [];
    for (const [key, label] of modules) {
        const inCurrent = key in current;
        const inIncoming = key in incoming;
        if (!inCurrent && !inIncoming) continue;
        if (!inIncoming) {
            out.push({ key, label, state: 'missing', changes: [] });
            continue;
        }
        const changes = fieldChanges(key, current[key], incoming[key]);
        const differs = changes.length > 0 || (key === 'script' && sourcesDiffer);
        const state: ModuleState = !inCurrent ? 'absent' : differs ? 'changed' : 'same';
        out.push({ key, label, state, changes });
    }
    return out;
}

/** The file object keeping only the chosen modules. */
export function onlyModules(file: JsonObject, keys: ReadonlySet<string>): JsonObject {
    const out: JsonObject = {};
    for (const [k, v] of Object.entries(file)) {
        if (keys.has(k)) out[k] = v;
    }
    return out;
}
