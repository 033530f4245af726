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
}

/**
 * The record in a getOtaStatus answer, or null when the answer is not one (no object, or
 * no boolean `active`): such an answer says nothing about the download.
 */
export function readOtaStatus(raw: unknown): OtaStatusRecord | null {
    if (!isJsonObject(raw) || typeof raw.active !== 'boolean') {
        return null;
    }
    const written = asNumber(raw.written) ?? 0;
    const total = asNumber(raw.total) ?? 0;
    return {
        active: raw.active,
        written: written > 0 ? written : 0,
        total: total > 0 ? total : 0,
    };
}

/** Whole kilobytes, as the progress texts show sizes. */
export function kilobytes(bytes: number): string {
    return (bytes / 1024).toFixed(0);
}
