/**
 * Values a page keeps for the open session of a device (trend samples, log entries read):
 * gone with the session, never carried into the next one, even to the same device.
 */
import { session } from '../../session';

const kept = new WeakMap<object, Map<string, unknown>>();

/** The value kept under `name` for the open session, made by `make` the first time. */
export function keptForSession<T>(name: string, make: () => T): T {
    const record = session.record;
    if (record === null) return make();
    let values = kept.get(record);
    if (values === undefined) {
        values = new Map();
        kept.set(record, values);
    }
    if (!values.has(name)) values.set(name, make());
    return values.get(name) as T;
}
