/**
 * Samples over time for the trend charts: a store of readings that share their times (one
 * read gives every value of that moment), and the series a chart draws from it.
 *
 * A value is a number, `null` for a reading that failed (the chart leaves a gap there) or
 * `undefined` where a series had no reading at that time (the line goes on across it).
 */
import { DeviceConstants as C } from '../../generated/deviceConstants';

export type Sample = number | null | undefined;

/** How far past its limits a store may grow before its oldest readings leave together. */
const TRIM_SLACK = 0.05;

/** What the chart draws of one series (and what it exposes to tests as `trendSeries`). */
export interface TrendSeries {
    name: string;
    /** Drawn as steps: a change is a vertical line, never a ramp. */
    step: boolean;
    /** [unix ms, value or null for a failed reading], oldest first. */
    points: [number, number | null][];
}

/** How one series is named and drawn. */
export interface SeriesDef {
    key: string;
    name: string;
    unit: string;
    step: boolean;
    /** Type code of the values (the log's `var_type`), for the CSV. */
    varType: number;
    /** Value text for the legend and the CSV. */
    format?: (value: number) => string;
}

/** Whether values of a variable type are drawn as steps (whole numbers and bits). */
export function isStepType(type: string): boolean {
    return type !== 'float';
}

/** Whether a log `var_type` code (bits 4 to 6 the type) holds whole numbers or bits. */
export function isStepTypeCode(code: number): boolean {
    return (code & 0x70) !== C.TYPE_FLOAT;
}

/**
 * Readings kept in time order: `times` in unix ms and one column per series key, every column
 * as long as `times`. Old readings leave once they are older than `maxAgeMs` than the newest,
 * or past `maxSamples`.
 */
export class SampleStore {
    readonly times: number[] = [];
    private readonly columns = new Map<string, Sample[]>();
    /** Bumped whenever readings leave from the front or the columns change shape. */
    generation = 0;

    constructor(
        readonly maxAgeMs: number,
        readonly maxSamples: number,
    ) {}

    get size(): number {
        return this.times.length;
    }

    column(key: string): Sample[] | undefined {
        return this.columns.get(key);
    }

    keys(): string[] {
        return [...this.columns.keys()];
    }

    /**
     * Adds one reading at `time`: the given keys' values, and `undefined` for every other
     * column. A reading older than the newest one is dropped.
     */
    add(time: number, values: ReadonlyMap<string, number | null>): void {
        const last = this.times[this.times.length - 1];
        if (last !== undefined && time < last) return;
        for (const key of values.keys()) this.ensure(key);
        this.times.push(time);
        for (const [key, column] of this.columns) column.push(values.get(key));
        this.trim(time);
    }

    /** Makes sure a column exists for `key` (holding `undefined` for every earlier time). */
    ensure(key: string): void {
        if (this.columns.has(key)) return;
        this.columns.set(key, new Array<Sample>(this.times.length).fill(undefined));
        this.generation++;
    }

    /** Adds a failed reading: `null` (a gap) for each of `keys`. */
    addFailure(time: number, keys: Iterable<string>): void {
        const values = new Map<string, null>();
        for (const key of keys) values.set(key, null);
        this.add(time, values);
    }

    /**
     * Drops the readings past the limits. They leave in batches (once 5 % more than the limit
     * have gathered), so that a store at its limit does not move every column at every reading.
     */
    private trim(newest: number): void {
        const extra = Math.max(1, Math.ceil(this.maxSamples * TRIM_SLACK));
        const extraMs = this.maxAgeMs * TRIM_SLACK;
        const oldest = this.times[0] ?? newest;
        if (
            this.times.length < this.maxSamples + extra &&
            newest - oldest <= this.maxAgeMs + extraMs
        ) {
            return;
        }
        let drop = 0;
        while (
            drop < this.times.length &&
            (this.times.length - drop > this.maxSamples ||
                newest - (this.times[drop] ?? newest) > this.maxAgeMs)
        ) {
            drop++;
        }
        if (drop === 0) return;
        this.times.splice(0, drop);
        for (const column of this.columns.values()) column.splice(0, drop);
        this.generation++;
    }

    clear(): void {
        this.times.length = 0;
        this.columns.clear();
        this.generation++;
    }
}

/** The series of `defs` as a chart draws them: only the times each series has a reading. */
export function seriesOf(store: SampleStore, defs: readonly SeriesDef[]): TrendSeries[] {
    return defs.map((def) => {
        const column = store.column(def.key) ?? [];
        const points: [number, number | null][] = [];
        store.times.forEach((time, i) => {
            const v = column[i];
            if (v !== undefined) points.push([time, v]);
        });
        return { name: def.name, step: def.step, points };
    });
}

/**
 * A store holding separate series (the log's variables, each with its own times), aligned on
 * the union of their times. Two samples of one series at the same time both stay: the second
 * starts a reading of its own at that time.
 */
export function storeOf(
    series: readonly { key: string; points: readonly (readonly [number, number | null])[] }[],
): SampleStore {
    const all: { time: number; key: string; value: number | null }[] = [];
    for (const s of series) {
        for (const [time, value] of s.points) all.push({ time, key: s.key, value });
    }
    all.sort((a, b) => a.time - b.time);
    const store = new SampleStore(Number.POSITIVE_INFINITY, Number.POSITIVE_INFINITY);
    for (const s of series) store.ensure(s.key);
    let row = new Map<string, number | null>();
    let rowTime = Number.NaN;
    for (const p of all) {
        if (p.time !== rowTime || row.has(p.key)) {
            if (row.size > 0) store.add(rowTime, row);
            row = new Map();
            rowTime = p.time;
        }
        row.set(p.key, p.value);
    }
    if (row.size > 0) store.add(rowTime, row);
    return store;
}

// ----- device local time -------------------------------------------------------------------

/** A date whose local fields read the device's local time at `ms` (UTC + `hours`). */
export function deviceDate(ms: number, hours: number): Date {
    const d = new Date(ms + hours * 3_600_000);
    return new Date(
        d.getUTCFullYear(),
        d.getUTCMonth(),
        d.getUTCDate(),
        d.getUTCHours(),
        d.getUTCMinutes(),
        d.getUTCSeconds(),
        d.getUTCMilliseconds(),
    );
}

const two = (n: number): string => String(n).padStart(2, '0');

/** "dd/MM/yyyy HH:mm:ss" in the device's local time (as the device writes its log times). */
export function deviceTimeText(ms: number, hours: number): string {
    const d = new Date(ms + hours * 3_600_000);
    return (
        `${two(d.getUTCDate())}/${two(d.getUTCMonth() + 1)}/${String(d.getUTCFullYear())} ` +
        `${two(d.getUTCHours())}:${two(d.getUTCMinutes())}:${two(d.getUTCSeconds())}`
    );
}

/** The value of a `datetime-local` input ("YYYY-MM-DDTHH:MM:SS") for `ms` in device time. */
export function deviceInputValue(ms: number, hours: number): string {
    const d = new Date(ms + hours * 3_600_000);
    return (
        `${String(d.getUTCFullYear())}-${two(d.getUTCMonth() + 1)}-${two(d.getUTCDate())}T` +
        `${two(d.getUTCHours())}:${two(d.getUTCMinutes())}:${two(d.getUTCSeconds())}`
    );
}

/**
 * The unix ms of a `datetime-local` value read as the device's local time, or null for an
 * empty or malformed value.
 */
export function fromDeviceInput(value: string, hours: number): number | null {
    const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?$/.exec(value.trim());
    if (m === null) return null;
    const [, y, mo, d, h, mi, s] = m;
    const utc = Date.UTC(
        Number(y),
        Number(mo) - 1,
        Number(d),
        Number(h),
        Number(mi),
        Number(s ?? '0'),
    );
    return Number.isFinite(utc) ? utc - hours * 3_600_000 : null;
}
