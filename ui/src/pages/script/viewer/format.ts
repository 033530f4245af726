/** How the viewer shows a value: decimal and hexadecimal cells, and dates. */
import type { ViewerRow } from './rows';

export interface ValueCells {
    decimal: string;
    hex: string;
}

/** Dates from this instant on (2001-01-01) are shown as dates for shared variables. */
export const DATE_THRESHOLD = 978307200;

function hex4(word: number): string {
    return word.toString(16).toUpperCase().padStart(4, '0');
}

/** The 32-bit little-endian encoding of `v` for a two-register row, as an unsigned number. */
function bits32(type: string, v: number): number {
    const view = new DataView(new ArrayBuffer(4));
    if (type === 'float') view.setFloat32(0, v, true);
    else if (type === 'long') view.setInt32(0, Math.trunc(v), true);
    else view.setUint32(0, Math.trunc(v) >>> 0, true);
    return view.getUint32(0, true);
}

/** Seconds since 1970 as "YYYY-MM-DD hh:mm:ss" from the UTC fields. */
export function dateText(seconds: number): string {
    const d = new Date(seconds * 1000);
    const two = (n: number): string => String(n).padStart(2, '0');
    return (
        `${String(d.getUTCFullYear()).padStart(4, '0')}-${two(d.getUTCMonth() + 1)}-${two(d.getUTCDate())} ` +
        `${two(d.getUTCHours())}:${two(d.getUTCMinutes())}:${two(d.getUTCSeconds())}`
    );
}

export function formatValue(
    row: Pick<ViewerRow, 'type' | 'registers' | 'bit' | 'dateKind'>,
    v: number,
    options: { asDate?: boolean; timezone?: number } = {},
): ValueCells {
    if (row.bit >= 0) {
        return { decimal: String(v), hex: hex4(v & 0xffff) };
    }
    let decimal: string;
    let hex: string;
    if (row.registers === 1) {
        const word = v < 0 && row.type === 'int' ? (65536 + v) & 0xffff : v & 0xffff;
        hex = hex4(word);
        decimal = String(row.type === 'int' && word > 32767 ? word - 65536 : word);
    } else {
        const bits = bits32(row.type, v);
        hex = `${hex4(bits & 0xffff)} ${hex4(bits >>> 16)}`;
        if (row.type === 'float') decimal = v.toFixed(4);
        else if (row.type === 'long') decimal = String(bits | 0);
        else decimal = String(bits);
    }
    if (options.asDate === true && row.dateKind !== null) {
        if (row.dateKind === 'utc') decimal = `${dateText(v)} UTC`;
        else if (row.dateKind === 'local') decimal = dateText(v);
        else if (v >= DATE_THRESHOLD) decimal = dateText(v + (options.timezone ?? 0) * 3600);
    }
    return { decimal, hex };
}
