/** How each column of a crash record is shown. */
import { asNumber, asText } from '../../model/json';

export const UNRELIABLE_TIME = '(hora no confiable — reloj sin sincronizar en ese boot)';
/** 2020-01-01 00:00 UTC: earlier times come from a clock that was never set. */
export const FIRST_RELIABLE_TIME = 1577836800;

export interface CrashRow {
    sequence: string;
    time: string;
    timeReliable: boolean;
    reason: string;
    task: string;
    pc: string;
    backtrace: string;
    hasCoredump: boolean;
    fw: string;
    elf: string;
    heap: string;
}

function two(n: number): string {
    return String(n).padStart(2, '0');
}

/** Local date and time, "dd/mm/yyyy hh:mm:ss". */
export function localTime(unix: number): string {
    const d = new Date(unix * 1000);
    return (
        `${two(d.getDate())}/${two(d.getMonth() + 1)}/${String(d.getFullYear())} ` +
        `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`
    );
}

function plain(value: unknown): string {
    if (typeof value === 'string') return value;
    if (typeof value === 'number' || typeof value === 'boolean') return String(value);
    return '';
}

export function crashRow(record: Record<string, unknown>): CrashRow {
    const unix = asNumber(record.unix_time);
    const reliable = unix !== null && unix >= FIRST_RELIABLE_TIME;
    const hasCoredump = record.has_coredump === true;
    const task = asText(record.task_name) ?? '';
    const trace = Array.isArray(record.backtrace) ? record.backtrace.map(plain).join(' ') : '';
    const heap = asNumber(record.free_heap);
    return {
        sequence: plain(record.sequence),
        time: reliable ? localTime(unix) : UNRELIABLE_TIME,
        timeReliable: reliable,
        reason: plain(record.reset_reason),
        task: task === '' ? '—' : task,
        pc: hasCoredump ? plain(record.pc) : '—',
        backtrace: hasCoredump ? trace : 'sin core dump',
        hasCoredump,
        fw: plain(record.fw_version),
        elf: plain(record.elf_sha256),
        heap: heap === null ? '' : `${(heap / 1024).toFixed(0)} KB`,
    };
}

/** The export file: two-blank indentation. */
export function crashLogFile(
    exportedAt: Date,
    bootCount: number,
    total: number,
    entries: readonly Record<string, unknown>[],
): string {
    return JSON.stringify(
        {
            exported_at: exportedAt.toISOString(),
            boot_count: bootCount,
            total_count: total,
            entries,
        },
        null,
        2,
    );
}
