/** The device clock's offset from UTC (hours, the "ntp" module's `timezone`), read once a session. */
import { asNumber, asObject } from '../../model/json';
import { session } from '../../session';
import { keptForSession } from './sessionKept';

interface Kept {
    hours: number | null;
    reading: Promise<number> | null;
}

/** The offset, read from the device the first time in a session (0 when it cannot be read). */
export function deviceTimezone(): Promise<number> {
    const kept = keptForSession<Kept>('timezone', () => ({ hours: null, reading: null }));
    if (kept.hours !== null) return Promise.resolve(kept.hours);
    kept.reading ??= session
        .getConfig('ntp')
        .then((ntp) => asNumber(asObject(ntp).timezone) ?? 0)
        .catch(() => 0)
        .then((hours) => {
            kept.hours = hours;
            return hours;
        });
    return kept.reading;
}

/** Remembers an offset a page read itself, so that others need not read it again. */
export function rememberTimezone(hours: number): void {
    keptForSession<Kept>('timezone', () => ({ hours: null, reading: null })).hours = hours;
}
