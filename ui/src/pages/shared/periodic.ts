/**
 * A page's periodic refresh: one timer whose ticks never overlap, skipped while the
 * whole-configuration export runs (it needs the device to itself) and whenever the
 * page's own rule says so. Every polling page uses this; `stop()` belongs in its unmount.
 */
import { session } from '../../session';

export interface PeriodicOptions {
    /** The page's own skip rule (nothing visible, a full refresh running, …). */
    readonly skip?: () => boolean;
    /** Run even while the export is in progress (for ticks that do not reach the device). */
    readonly ignoreExport?: boolean;
    /** Where the export flag is read; the page's session unless a test gives another. */
    readonly exportInProgress?: () => boolean;
}

export interface PeriodicTask {
    /** Clears the timer; a tick already running finishes, and no other starts. */
    stop(): void;
    /** Runs a tick now, unless one is running or the task was stopped. Same skip rules. */
    runNow(): Promise<void>;
    /** True while a tick runs. */
    readonly busy: boolean;
}

export function startPeriodic(
    periodMs: number,
    tick: () => Promise<void>,
    options: PeriodicOptions = {},
): PeriodicTask {
    const exporting = options.exportInProgress ?? (() => session.exportInProgress);
    let busy = false;
    let stopped = false;

    const run = async (): Promise<void> => {
        if (stopped || busy) return;
        if (options.ignoreExport !== true && exporting()) return;
        if (options.skip?.() === true) return;
        busy = true;
        try {
            await tick();
        } catch {
            // A tick reports its own failures; one that throws must not stop the timer.
        } finally {
            busy = false;
        }
    };

    const timer = setInterval(() => {
        void run();
    }, periodMs);

    return {
        stop() {
            stopped = true;
            clearInterval(timer);
        },
        runNow: run,
        get busy() {
            return busy;
        },
    };
}
