/**
 * The end of a firmware update: the device installs the image and restarts, which takes it
 * off the air for a while. This follows it until it is back: first until it goes silent (or
 * answers with a smaller uptime: it restarted between two reads), then logging in again with
 * the session's own login until it answers, and reads its status. A device that refuses the
 * session's token while it still answers may have restarted between two reads, or may only
 * have dropped the token (another login took its place): after logging in again its uptime
 * tells which. The device may take up to two minutes; past that it is taken as gone.
 */
import { asNumber, asObject } from '../../model/json';
import { readStatus } from '../../model/records';
import { versionText } from '../../model/version';

/** How long a device may take to install the image and come back. */
export const RETURN_LIMIT_MS = 120000;
export const RETURN_POLL_MS = 2000;
/** Uptimes are whole seconds and reads take a while: what a run's uptime may fall short by. */
const UPTIME_SLACK_S = 3;

export const RESTARTING_LABEL = 'Reiniciando el equipo…';
export const NOT_BACK = 'El equipo no volvió después de actualizar el firmware.';

export function updatedText(before: number, after: number): string {
    return `Firmware actualizado: ${versionText(before)} → ${versionText(after)}`;
}

export function sameVersionText(version: number): string {
    return `El equipo volvió con la misma versión (${versionText(version)}): la actualización no se instaló.`;
}

/**
 * Test-only: an end-to-end test may shorten the two minutes by setting
 * `window.ostrelTestReturnLimitMs` before the update starts. The product never sets it.
 */
export function returnLimitMs(): number {
    const set = (globalThis as { ostrelTestReturnLimitMs?: unknown }).ostrelTestReturnLimitMs;
    return typeof set === 'number' && set > 0 ? set : RETURN_LIMIT_MS;
}

export type ReturnOutcome =
    | { readonly kind: 'back'; readonly status: unknown }
    | { readonly kind: 'gone' }
    | { readonly kind: 'stopped' };

export interface ReturnWatch {
    readonly outcome: Promise<ReturnOutcome>;
    stop(): void;
}

export interface ReturnOptions {
    /** getStatus of the session. */
    readonly readStatus: () => Promise<unknown>;
    /** Logs in again with the session's own login. */
    readonly logInAgain: () => Promise<void>;
    /** False once the session is closed (by the user): the wait ends as stopped. */
    readonly sessionOpen: () => boolean;
    /**
     * The device's status read before the update began. An answer with another version, or a
     * smaller uptime, is the device back already: a server in between (ThingsBoard) holds
     * the calls made while it restarts and hands them over once it is back.
     */
    readonly before?: unknown;
    readonly intervalMs?: number;
    readonly limitMs?: number;
}

function uptimeOf(status: unknown): number | null {
    return asNumber(asObject(status).uptime);
}

/** The device answered, but not to the session's token. */
function tokenRefused(failure: unknown): boolean {
    return /401|unauthorized/i.test(failure instanceof Error ? failure.message : String(failure));
}

export function awaitDeviceReturn(options: ReturnOptions): ReturnWatch {
    const intervalMs = options.intervalMs ?? RETURN_POLL_MS;
    const deadline = Date.now() + (options.limitMs ?? RETURN_LIMIT_MS);
    let stopped = false;
    const ended = (): boolean => stopped || !options.sessionOpen();
    let timer: ReturnType<typeof setTimeout> | undefined;
    let wake: () => void = () => undefined;
    const pause = (): Promise<void> =>
        new Promise((resolve) => {
            wake = resolve;
            timer = setTimeout(resolve, Math.max(0, Math.min(intervalMs, deadline - Date.now())));
        });

    const run = async (): Promise<ReturnOutcome> => {
        let wentSilent = false;
        let refused = false;
        /** The last answer, its uptime and when it came. */
        const last: { answer: unknown; uptime: number | null; at: number } = {
            answer: null,
            uptime: options.before === undefined ? null : uptimeOf(options.before),
            at: Date.now(),
        };
        const versionBefore =
            options.before === undefined ? null : readStatus(options.before).version;
        const otherVersion = (status: unknown): boolean => {
            const version = readStatus(status).version;
            return versionBefore !== null && version !== null && version !== versionBefore;
        };
        const note = (answer: unknown, uptime: number | null): void => {
            Object.assign(last, { answer, uptime, at: Date.now() });
        };
        /** Whether an uptime read now continues the run last read (no restart between). */
        const sameRun = (uptime: number | null): boolean =>
            uptime !== null &&
            last.uptime !== null &&
            uptime >= last.uptime + (Date.now() - last.at) / 1000 - UPTIME_SLACK_S;
        while (!ended()) {
            if (refused) {
                refused = false;
                try {
                    await options.logInAgain();
                    if (ended()) break;
                    const status = await options.readStatus();
                    const uptime = uptimeOf(status);
                    if (!sameRun(uptime)) return { kind: 'back', status };
                    note(status, uptime);
                } catch {
                    wentSilent = true;
                    continue;
                }
            } else if (!wentSilent) {
                try {
                    const status = await options.readStatus();
                    const uptime = uptimeOf(status);
                    if (
                        otherVersion(status) ||
                        (uptime !== null && last.uptime !== null && uptime < last.uptime)
                    ) {
                        return { kind: 'back', status };
                    }
                    note(status, uptime);
                } catch (failure: unknown) {
                    if (tokenRefused(failure)) refused = true;
                    else wentSilent = true;
                    continue;
                }
            } else {
                try {
                    await options.logInAgain();
                    if (ended()) break;
                    return { kind: 'back', status: await options.readStatus() };
                } catch {
                    // Not back yet.
                }
            }
            if (Date.now() >= deadline) {
                // A device that never went away did not restart: what it runs is the answer.
                return wentSilent ? { kind: 'gone' } : { kind: 'back', status: last.answer };
            }
            await pause();
        }
        return { kind: 'stopped' };
    };

    const outcome = run();
    return {
        outcome: outcome.then((o) => (stopped ? { kind: 'stopped' } : o)),
        stop() {
            stopped = true;
            clearTimeout(timer);
            wake();
        },
    };
}

/** The text that ends an update, and whether it is bad news, from the versions before and after. */
export function returnText(before: number | null, status: unknown): { text: string; bad: boolean } {
    const after = readStatus(status).version;
    if (after === null)
        return { text: 'El equipo volvió después de actualizar el firmware.', bad: false };
    if (before !== null && after === before) return { text: sameVersionText(after), bad: true };
    return {
        text:
            before === null
                ? `Firmware actualizado: ${versionText(after)}`
                : updatedText(before, after),
        bad: false,
    };
}
