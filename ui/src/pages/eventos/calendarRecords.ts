/**
 * The records of the script module that the Calendar page reads and writes: calendar
 * variables (written by the Script page) and local calendar events, each a base64 string of
 * a fixed-size little-endian record.
 */
import { DeviceConstants as C } from '../../generated/deviceConstants';
import { valueTypeOf, type ValueType } from '../../model/valueType';

export { valueTypeOf };
export type { ValueType };

/** Bytes of one calendar-variable record. */
export const CALENDAR_VARIABLE_BYTES = C.SIZE_CALENDAR_VARIABLE * 2;
/** Bytes of one local-event record. */
export const LOCAL_EVENT_BYTES = C.SIZE_LOCAL_CALENDAR_EVENTS * 2;
export const MAX_LOCAL_EVENTS: number = C.MAX_LOCAL_CALENDAR_EVENTS;

const NAME_OFFSET = 8;
const NAME_END = 25;

export interface CalendarVariable {
    readonly address: number;
    readonly varType: number;
    readonly name: string;
}

export interface LocalEvent {
    /** Start of the first occurrence, seconds since 1970. */
    tsStart: number;
    /** End of the first occurrence, seconds since 1970. */
    tsEnd: number;
    /** The calendar variable's address. */
    address: number;
    value: number;
    /** Seconds since 1970 of the last repetition day at 00:00 local time; 0 = no end. */
    recurrenceEnd: number;
    /** Repetition period in days; 0 = a single occurrence. */
    periodDays: number;
}

// ----- base64 ---------------------------------------------------------------------------

const BASE64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

/** The bytes of a standard base64 text (with padding), or null when it is not one. */
export function fromBase64(text: string): Uint8Array | null {
    if (!BASE64.test(text)) return null;
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
}

export function toBase64(bytes: Uint8Array): string {
    let binary = '';
    for (const byte of bytes) binary += String.fromCharCode(byte);
    return btoa(binary);
}

// ----- calendar variables ---------------------------------------------------------------

/** A calendar-variable record, or null for one too short, without length, or not base64. */
export function decodeCalendarVariable(record: unknown): CalendarVariable | null {
    const bytes = typeof record === 'string' ? fromBase64(record) : null;
    if (bytes === null || bytes.length < CALENDAR_VARIABLE_BYTES || bytes[3] === 0) {
        return null;
    }
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    let end = NAME_OFFSET;
    while (end < NAME_END && bytes[end] !== 0) end++;
    const name = new TextDecoder('utf-8').decode(bytes.subarray(NAME_OFFSET, end));
    return { address: view.getUint16(0, true), varType: bytes[2] ?? 0, name };
}

/** The calendar variables of the module's `calendar` list, by address (the first of each). */
export function readCalendarVariables(list: unknown): Map<number, CalendarVariable> {
    const byAddress = new Map<number, CalendarVariable>();
    for (const record of Array.isArray(list) ? list : []) {
        const variable = decodeCalendarVariable(record);
        if (variable !== null && !byAddress.has(variable.address)) {
            byAddress.set(variable.address, variable);
        }
    }
    return byAddress;
}

// ----- values ---------------------------------------------------------------------------

interface Range {
    readonly min: number;
    readonly max: number;
}

const INTEGER_RANGES: Record<Exclude<ValueType, 'float'>, Range> = {
    int: { min: -32768, max: 32767 },
    uint: { min: 0, max: 65535 },
    long: { min: -2147483648, max: 2147483647 },
    ulong: { min: 0, max: 4294967295 },
};
const FLOAT_MAX = 3.4028234663852886e38;

/** The value as stored for a variable of `type`: rounded unless float. */
export function storedValue(value: number, type: ValueType): number {
    return type === 'float' ? value : Math.round(value);
}

/** Null when `value` fits a variable of `type` (after rounding), else the refusal text. */
export function valueProblem(value: number, type: ValueType): string | null {
    if (!Number.isFinite(value)) return 'Ingresá un valor numérico';
    if (type === 'float') {
        return Math.abs(value) <= FLOAT_MAX
            ? null
            : 'El valor no entra en una variable float de 32 bits';
    }
    const range = INTEGER_RANGES[type];
    const v = Math.round(value);
    return v >= range.min && v <= range.max
        ? null
        : `El valor debe estar entre ${String(range.min)} y ${String(range.max)} para esta variable`;
}

/** The 4 value bytes as a variable of `type` reads them; null when they do not fit it. */
function decodeValue(view: DataView, offset: number, type: ValueType | null): number | null {
    const word = view.getUint32(offset, true);
    const signed = view.getInt32(offset, true);
    switch (type) {
        case 'float': {
            const value = view.getFloat32(offset, true);
            return Number.isFinite(value) ? value : null;
        }
        // 16-bit variables: the device reads the low half of the word, whatever the high half
        // holds (the page writes it sign-extended, other writers may leave it zero).
        case 'int':
            return view.getInt16(offset, true);
        case 'uint':
            return view.getUint16(offset, true);
        case 'long':
            return signed;
        case 'ulong':
        case null:
            return word;
    }
}

// ----- local events ---------------------------------------------------------------------

export type DecodedEvent =
    | { readonly ok: true; readonly event: LocalEvent }
    | { readonly ok: false; readonly reason: string };

/**
 * One local-event record. The value is read by the type of the variable at its address
 * (`typeOf` gives null when no calendar variable has it). Records that cannot be events
 * come back with the reason.
 */
export function decodeLocalEvent(
    record: unknown,
    typeOf: (address: number) => ValueType | null,
): DecodedEvent {
    const bytes = typeof record === 'string' ? fromBase64(record) : null;
    if (bytes === null) return { ok: false, reason: 'no es base64' };
    if (bytes.length !== LOCAL_EVENT_BYTES) {
        return {
            ok: false,
            reason: `${String(bytes.length)} bytes en lugar de ${String(LOCAL_EVENT_BYTES)}`,
        };
    }
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const tsStart = view.getUint32(0, true);
    const tsEnd = view.getUint32(4, true);
    const address = view.getInt16(8, true);
    const recurrenceEnd = view.getUint32(14, true);
    const periodDays = view.getUint16(18, true);
    if (tsEnd <= tsStart) return { ok: false, reason: 'el fin no es posterior al inicio' };
    if (periodDays === 0 && recurrenceEnd !== 0) {
        return { ok: false, reason: 'fin de repetición en un evento único' };
    }
    const value = decodeValue(view, 10, typeOf(address));
    if (value === null) return { ok: false, reason: 'valor fuera del tipo de la variable' };
    return { ok: true, event: { tsStart, tsEnd, address, value, recurrenceEnd, periodDays } };
}

/** The 20-byte record of `event`, the value written as a variable of `type` stores it. */
export function encodeLocalEvent(event: LocalEvent, type: ValueType | null): string {
    const bytes = new Uint8Array(LOCAL_EVENT_BYTES);
    const view = new DataView(bytes.buffer);
    view.setUint32(0, event.tsStart, true);
    view.setUint32(4, event.tsEnd, true);
    view.setInt16(8, event.address, true);
    if (type === 'float') {
        view.setFloat32(10, event.value, true);
    } else {
        // Negative values in two's complement: the same 32 bits as an unsigned word.
        view.setUint32(10, Math.round(event.value) >>> 0, true);
    }
    view.setUint32(14, event.recurrenceEnd, true);
    view.setUint16(18, event.periodDays, true);
    return toBase64(bytes);
}

// ----- texts ----------------------------------------------------------------------------

function two(n: number): string {
    return String(n).padStart(2, '0');
}

/** Local date of `seconds` since 1970: "dd/mm/yyyy". */
export function localDateText(seconds: number): string {
    const d = new Date(seconds * 1000);
    return `${two(d.getDate())}/${two(d.getMonth() + 1)}/${String(d.getFullYear())}`;
}

/** Local date and time of `seconds` since 1970: "dd/mm/yyyy hh:mm". */
export function localDateTimeText(seconds: number): string {
    const d = new Date(seconds * 1000);
    return `${localDateText(seconds)} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

/** "Único", "Diario", "Semanal" or "Cada {n} días", and how long it repeats. */
export function recurrenceText(event: Pick<LocalEvent, 'periodDays' | 'recurrenceEnd'>): string {
    if (event.periodDays === 0) return 'Único';
    const every =
        event.periodDays === 1
            ? 'Diario'
            : event.periodDays === 7
              ? 'Semanal'
              : `Cada ${String(event.periodDays)} días`;
    return event.recurrenceEnd === 0
        ? `${every} · sin límite`
        : `${every} · hasta ${localDateText(event.recurrenceEnd)}`;
}

/** The value as the table shows it: two decimals for float variables, else a whole number. */
export function valueText(value: number, type: ValueType | null): string {
    return type === 'float' ? value.toFixed(2) : String(Math.round(value));
}

// ----- the dialog's local times ---------------------------------------------------------

/** "yyyy-mm-ddThh:mm" of a datetime-local field as seconds since 1970; null when not one. */
export function secondsOfLocalDateTime(text: string): number | null {
    const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})$/.exec(text);
    if (m === null) return null;
    const [, y, mo, d, h, mi] = m.map(Number) as [number, number, number, number, number, number];
    const time = new Date(y, mo - 1, d, h, mi, 0, 0).getTime();
    return Number.isFinite(time) ? Math.floor(time / 1000) : null;
}

/** "yyyy-mm-dd" of a date field as seconds since 1970 of that day at 00:00 local time. */
export function secondsOfLocalDate(text: string): number | null {
    const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
    if (m === null) return null;
    const [, y, mo, d] = m.map(Number) as [number, number, number, number];
    const time = new Date(y, mo - 1, d, 0, 0, 0, 0).getTime();
    return Number.isFinite(time) ? Math.floor(time / 1000) : null;
}

/** Seconds since 1970 as a datetime-local field's text. */
export function localDateTimeField(seconds: number): string {
    const d = new Date(seconds * 1000);
    return `${String(d.getFullYear())}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(d.getHours())}:${two(d.getMinutes())}`;
}

/** Seconds since 1970 as a date field's text (the local day). */
export function localDateField(seconds: number): string {
    const d = new Date(seconds * 1000);
    return `${String(d.getFullYear())}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}
