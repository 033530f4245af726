/**
 * The device's own report of a firmware download (getOtaStatus), read in one place.
 */
import { asNumber, isJsonObject } from '../../model/json';

export interface OtaStatusRecord {
    /** A download is in progress. */
    readonly active: boolean;
    /** Bytes received so far. */
    readonly written: number;
    /** Image size in bytes; 0 while unknown. */
    readonly total: number;
    /** Why the device gave the download up, when it says so (never an empty text). */
    readonly error?: string;
}

/**
 * The record in a getOtaStatus answer, or null when the answer is not one (no object, or
 * no boolean `active`): such an answer says nothing about the download. A device that gave
 * a download up says why in `error`.
 */
export function readOtaStatus(raw: unknown): OtaStatusRecord | null {
    if (!isJsonObject(raw) || typeof raw.active !== 'boolean') {
        return null;
    }
    const written = asNumber(raw.written) ?? 0;
    const total = asNumber(raw.total) ?? 0;
    const record = {
        active: raw.active,
        written: written > 0 ? written : 0,
        total: total > 0 ? total : 0,
    };
    return typeof raw.error === 'string' && raw.error.trim() !== ''
        ? { ...record, error: raw.error.trim() }
        : record;
}

/** Whole kilobytes, as the progress texts show sizes. */
export function kilobytes(bytes: number): string {
    return (bytes / 1024).toFixed(0);
}
