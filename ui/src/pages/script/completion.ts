/**
 * What the editor offers while typing: the enclosing call decides (slave and query
 * arguments), elsewhere the builtins, keywords, types, constants, system variables and
 * what the document declares.
 */
import { BUILTIN_CONSTANTS, BUILTIN_SIGNATURES, SLAVE_INTERFACES, TYPES } from './words';
import { SYSTEM_VARIABLES } from './viewer/systemVariables';

export interface EnclosingCall {
    /** The word before the call's "(". */
    name: string;
    /** Offset of the "(". */
    open: number;
    /** Number of commas between the "(" and the cursor. */
    argIndex: number;
    /** The arguments so far, trimmed. */
    args: string[];
}

/**
 * The call around `pos`: scanning back, ")" and "(" are counted; the first "(" not closed
 * before `pos` opens it. A stop character met first means no call.
 */
export function enclosingCall(text: string, pos: number, stops = ';{}'): EnclosingCall | null {
    let depth = 0;
    for (let i = pos - 1; i >= 0; i--) {
        const ch = text[i] ?? '';
        if (ch === ')') {
            depth++;
        } else if (ch === '(') {
            if (depth === 0) {
                const before = text.slice(0, i).trimEnd();
                const name = /([A-Za-z_][A-Za-z0-9_]*)$/.exec(before)?.[1] ?? '';
                const inside = text.slice(i + 1, pos);
                const args = inside.split(',').map((a) => a.trim());
                return { name, open: i, argIndex: args.length - 1, args };
            }
            depth--;
        } else if (stops.includes(ch)) {
            return null;
        }
    }
    return null;
}

/** The interface word of the slave block around `pos`, lower case; null outside one. */
export function enclosingSlaveInterface(text: string, pos: number): string | null {
    let depth = 0;
    for (let i = pos - 1; i >= 0; i--) {
        const ch = text[i];
        if (ch === '}') {
            depth++;
        } else if (ch === '{') {
            if (depth > 0) {
                depth--;
                continue;
            }
            const head = text.slice(0, i).trimEnd();
            if (!head.endsWith(')')) return null;
            const call = enclosingCall(head, head.length - 1, ';{}');
            if (call?.name !== 'slave') return null;
            return (call.args[0] ?? '').toLowerCase();
        }
    }
    return null;
}

export interface Option {
    label: string;
    detail?: string;
    /** Text inserted, with ${name} placeholders; the label when missing. */
    template?: string;
    type: string;
}

const ENDIAN: Option[] = [
    { label: 'little_endian', detail: 'byte order', type: 'constant' },
    { label: 'big_endian', detail: 'byte order', type: 'constant' },
];

const QUERY_KINDS: Record<string, Option> = {
    coils: { label: 'coils', detail: 'Modbus coils — slave modbus_*', type: 'constant' },
    inputs: {
        label: 'inputs',
        detail: 'Modbus discrete inputs — slave modbus_*',
        type: 'constant',
    },
    input_registers: {
        label: 'input_registers',
        detail: 'Modbus IR — slave modbus_*',
        type: 'constant',
    },
    holding_registers: {
        label: 'holding_registers',
        detail: 'Modbus HR — slave modbus_*',
        type: 'constant',
    },
    efento: { label: 'efento', detail: 'Efento BLE sensor — slave ble', type: 'constant' },
    sdi12: { label: 'sdi12', detail: 'SDI-12 sensor — slave sdi12_ext1/2', type: 'constant' },
    fuellevel: {
        label: 'fuellevel',
        detail: 'Fuel level — slave tarko_rs485_ext1/2',
        type: 'constant',
    },
};

const EFENTO_MEASURES: Option[] = [
    { label: 'temperature', detail: 'Efento temperature (float)', type: 'constant' },
    { label: 'humidity', detail: 'Efento humidity (uint)', type: 'constant' },
    { label: 'pressure', detail: 'Efento pressure (float)', type: 'constant' },
    { label: 'iaq', detail: 'Efento air quality (uint)', type: 'constant' },
    { label: 'onoff', detail: 'Efento on/off (uint)', type: 'constant' },
];

const READ_WRITE: Option[] = [
    { label: 'r', detail: 'read only', type: 'constant' },
    { label: 'w', detail: 'write only', type: 'constant' },
];

function queryKinds(iface: string | null): Option[] {
    const pick = (...names: string[]): Option[] =>
        names.map((n) => QUERY_KINDS[n]).filter((o): o is Option => o !== undefined);
    if (iface === null) return Object.values(QUERY_KINDS);
    if (iface.includes('tarko')) return pick('fuellevel');
    if (iface === 'ble') return pick('efento');
    if (iface.includes('sdi12')) return pick('sdi12');
    return pick('coils', 'holding_registers', 'inputs', 'input_registers');
}

/** The options inside a slave(…) or query(…) call; null when the call is neither. */
export function callOptions(text: string, pos: number): Option[] | null {
    const call = enclosingCall(text, pos);
    if (call === null) return null;
    if (call.name === 'slave') {
        const iface = call.args[0] ?? '';
        if (call.argIndex === 0) {
            return SLAVE_INTERFACES.map((label) => ({ label, type: 'constant' }));
        }
        if (
            (call.argIndex === 3 &&
                (iface === 'modbus_rs485_ext1' || iface === 'modbus_rs485_ext2')) ||
            (call.argIndex === 5 && (iface === 'modbus_tcp_lan' || iface === 'modbus_tcp_modem'))
        ) {
            return ENDIAN;
        }
        return [];
    }
    if (call.name === 'query') {
        const kind = call.args[0] ?? '';
        if (call.argIndex === 0) return queryKinds(enclosingSlaveInterface(text, call.open));
        if (call.argIndex === 2 && (kind === 'coils' || kind === 'holding_registers')) {
            return READ_WRITE;
        }
        if (call.argIndex === 1 && kind === 'efento') return EFENTO_MEASURES;
        return [];
    }
    return null;
}

const BODY = ' {\n\t${}\n}';

const KEYWORD_OPTIONS: Option[] = [
    {
        label: 'if',
        detail: 'if (condition) { }',
        template: 'if (${condition})' + BODY,
        type: 'keyword',
    },
    { label: 'else', detail: 'else { }', template: 'else' + BODY, type: 'keyword' },
    {
        label: 'while',
        detail: 'while (condition) { }',
        template: 'while (${condition})' + BODY,
        type: 'keyword',
    },
    {
        label: 'for',
        detail: 'for (init; condition; update) { }',
        template: 'for (${init}; ${condition}; ${update})' + BODY,
        type: 'keyword',
    },
    {
        label: 'function',
        detail: 'function name() { }',
        template: 'function ${name}()' + BODY,
        type: 'keyword',
    },
    { label: 'task', detail: 'task { }', template: 'task' + BODY, type: 'keyword' },
    {
        label: 'slave',
        detail: 'slave(iface, slave_id, period, endian) { }',
        template:
            'slave(${modbus_rs485_ext1}, ${slave_id}, ${polling_period}, ${little_endian})' + BODY,
        type: 'keyword',
    },
    {
        label: 'query',
        detail: 'query(type, address, r/w) — ver variantes',
        template: 'query(${holding_registers}, ${address}, ${rw})',
        type: 'keyword',
    },
    {
        label: 'alias',
        detail: 'alias name as var',
        template: 'alias ${name} as ${var}',
        type: 'keyword',
    },
    ...['return', 'const', 'as', 'static', 'shared', 'telemetry', 'attribute', 'calendar'].map(
        (label) => ({ label, type: 'keyword' }),
    ),
];

const BUILTIN_DETAIL_OVERRIDES: Readonly<Record<string, string>> = {
    set_green_led: 'set_green_led(LED_OFF | LED_ON | ...)',
    set_red_led: 'set_red_led(LED_OFF | LED_ON | ...)',
    set_power: 'set_power(POWER_OFF | POWER_12V | POWER_24V)',
    timer: 'int timer(TIMER_TON | TIMER_TOFF | TIMER_TP, int in, ulong pt [ms])',
};

const BUILTIN_PLACEHOLDERS: Readonly<Record<string, readonly string[]>> = {
    log: ['var'],
    report: ['var'],
    log_on_change: ['var'],
    report_on_change: ['var'],
    reset: [],
    set_green_led: ['LED_OFF'],
    set_red_led: ['LED_OFF'],
    set_power: ['POWER_OFF'],
    timer: ['TIMER_TON', 'in', 'pt'],
};

/** The parameter names of a signature text: the last word of each parameter. */
function parameterNames(signature: string): string[] {
    const inside = /\(([^)]*)\)/.exec(signature)?.[1] ?? '';
    if (inside.trim() === '') return [];
    return inside.split(',').map((p) => {
        const words = p
            .replace(/\[[^\]]*\]/g, '')
            .trim()
            .split(/\s+/);
        return words[words.length - 1] ?? 'x';
    });
}

export const BUILTIN_OPTIONS: Option[] = [...BUILTIN_SIGNATURES].map(([name, signature]) => {
    const params = BUILTIN_PLACEHOLDERS[name] ?? parameterNames(signature);
    return {
        label: name,
        detail: BUILTIN_DETAIL_OVERRIDES[name] ?? signature,
        template: `${name}(${params.map((p) => '${' + p + '}').join(', ')})`,
        type: 'function',
    };
});

const STATIC_OPTIONS: Option[] = [
    ...BUILTIN_OPTIONS,
    ...KEYWORD_OPTIONS,
    ...TYPES.map((label) => ({ label, type: 'type' })),
    ...BUILTIN_CONSTANTS.map((label) => ({ label, type: 'constant' })),
    ...SYSTEM_VARIABLES.map((v) => ({
        label: v.name,
        detail: v.elements > 1 ? `${v.type}[${String(v.elements)}]` : v.type,
        type: 'variable',
    })),
];

/** The text without its comments (line breaks kept, so lines stay where they were). */
function withoutComments(text: string): string {
    return text.replace(/\/\*[\s\S]*?\*\/|\/\/[^\n]*/g, (m) => m.replace(/[^\n]/g, ' '));
}

const DECLARATION =
    /^\s*(?:(static|const)\s+)?(?:(telemetry|attribute|calendar|shared)\s+)?(?:alias\s+)?(int|uint|long|ulong|float)\s+([A-Za-z_][A-Za-z0-9_]*)\s*(?:\[\s*[^\]\s,]+\s*(?:,\s*[^\]\s,]+\s*)?\])?/;
const CONSTANT = /\bconst\s+([A-Za-z_][A-Za-z0-9_]*)\s*=\s*(-?\d+(?:\.\d+)?)\s*;/;

/** The variables and constants the document declares, each name once. */
export function declaredOptions(text: string): Option[] {
    const seen = new Set<string>();
    const options: Option[] = [];
    for (const line of withoutComments(text).split('\n')) {
        const constant = CONSTANT.exec(line);
        if (constant !== null) {
            const [, name = '', value = ''] = constant;
            if (!seen.has(name)) {
                seen.add(name);
                options.push({ label: name, detail: `const = ${value}`, type: 'constant' });
            }
            continue;
        }
        const declared = DECLARATION.exec(line);
        if (declared !== null) {
            const [, storage, klass, type = '', name = ''] = declared;
            if (seen.has(name)) continue;
            seen.add(name);
            const qualifier = klass ?? storage;
            options.push({
                label: name,
                detail: qualifier !== undefined ? `${qualifier} ${type}` : type,
                type: 'variable',
            });
        }
    }
    return options;
}

export const MAX_OPTIONS = 30;

/** Every option for the cursor at `pos`, before filtering by the typed word. */
export function optionsAt(text: string, pos: number): Option[] {
    const inCall = callOptions(text, pos);
    if (inCall !== null) return inCall;
    return [...STATIC_OPTIONS, ...declaredOptions(text)];
}
