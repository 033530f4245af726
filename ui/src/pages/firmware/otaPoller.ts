/**
 * Follows a firmware download through the device's own reports (getOtaStatus) until it
 * ends: succeeded, failed with one of three texts, or stopped from outside. Written once
 * for every place that waits for a device to download its firmware.
 */
import type { SessionKind } from '../../session';
import { startPeriodic } from '../shared/periodic';
import { readOtaStatus, type OtaStatusRecord } from './otaStatus';

/** Poll interval over links that carry each request through a broker or a server. */
export const OTA_POLL_SLOW_MS = 5000;
export const OTA_POLL_MS = 2000;
/** How long a download may take, from the first poll to its end. */
export const OTA_PROGRESS_LIMIT_MS = 360000;
/** Consecutive failed polls after the download started that end the wait. */
export const OTA_FAILED_POLLS = 3;
/** Share of the image that counts as delivered when the device stops answering. */
export const OTA_COMPLETE_SHARE = 0.95;

export const OTA_NOT_STARTED =
    'El dispositivo no pudo iniciar la descarga. Revisá la conectividad a internet del equipo (WiFi/módem) y la URL.';
export const OTA_LINK_LOST = 'Se perdió la conexión con el dispositivo durante la actualización.';
export const OTA_TIMEOUT = 'Timeout esperando progreso del dispositivo (6 min)';

/** A download the device began and then gave up, with the device's own reason. */
export function otaGaveUpText(reason: string): string {
    return `El dispositivo no completó la descarga: ${reason}`;
}

export function otaPollInterval(kind: SessionKind | null): number {
    return kind === 'mqtt' || kind === 'thingsboard' ? OTA_POLL_SLOW_MS : OTA_POLL_MS;
}

/** Where the poller shows what it learns. */
export interface OtaProgressSink {
    /** A report of a running download. */
    show(record: OtaStatusRecord): void;
    /** The whole image arrived: bar at 100 %, "100%", "Transferencia completa". */
    complete(): void;
}

export type OtaPollOutcome =
    | { readonly kind: 'succeeded' }
    | { readonly kind: 'failed'; readonly message: string }
    | { readonly kind: 'stopped' };

export interface OtaPoller {
    /** Settles once: succeeded, failed, or stopped. */
    readonly outcome: Promise<OtaPollOutcome>;
    /** Ends the wait without success or failure (a page that goes away, an update that ended). */
    stop(): void;
}

export interface OtaPollerOptions {
    readonly intervalMs: number;
    /** getOtaStatus of the session. */
    readonly read: () => Promise<unknown>;
    readonly sink: OtaProgressSink;
    /** Called once, at the first report of a running download. */
    readonly onStarted?: () => void;
    /** Default OTA_PROGRESS_LIMIT_MS; tests may shorten it. */
    readonly limitMs?: number;
    /** A report of the running download already seen (at mount): the download has started. */
    readonly running?: OtaStatusRecord;
    /**
     * Whether an inactive report of a whole image, before any active one, counts as a download
     * that started and completed between two polls (default). A poller that only moves the bar
     * while another signal tells the end says false: such a report may be an earlier update's.
     */
    readonly finishUnseen?: boolean;
    /** One extra poll this soon after the start, so that a running download shows early. */
    readonly firstPollMs?: number;
}

/** An inactive report of an image that arrived whole. */
function wholeImage(record: OtaStatusRecord): boolean {
    return !record.active && record.total > 0 && record.written >= record.total;
}

export function pollOtaProgress(options: OtaPollerOptions): OtaPoller {
    let started = options.running !== undefined;
    let failures = 0;
    let lastWritten = options.running?.written ?? 0;
    let lastTotal = options.running?.total ?? 0;
    let settled = false;
    let settle: (outcome: OtaPollOutcome) => void = () => undefined;
    const outcome = new Promise<OtaPollOutcome>((resolve) => {
        settle = resolve;
    });

    const delivered = (): boolean => lastTotal > 0 && lastWritten >= OTA_COMPLETE_SHARE * lastTotal;

    const tick = async (): Promise<void> => {
        let record: OtaStatusRecord | null;
        try {
            record = readOtaStatus(await options.read());
        } catch {
            record = null;
        }
        if (settled) return;
        if (record === null) {
            // Before the download starts a device may still be getting ready: ignored.
            if (!started) return;
            failures += 1;
            if (failures < OTA_FAILED_POLLS) return;
            if (delivered()) {
                options.sink.complete();
                finish({ kind: 'succeeded' });
            } else {
                finish({ kind: 'failed', message: OTA_LINK_LOST });
            }
            return;
        }
        failures = 0;
        if (record.active) {
            if (!started) {
                started = true;
                options.onStarted?.();
            }
            lastWritten = record.written;
            lastTotal = record.total;
            options.sink.show(record);
            return;
        }
        if (!started) {
            // A download over within one poll interval is never seen running.
            if (options.finishUnseen === false || !wholeImage(record)) return;
            started = true;
            options.onStarted?.();
            lastWritten = record.written;
            lastTotal = record.total;
        }
        // A device that gave the download up reports it inactive too, with its reason: that
        // is no finished image, however much of it had arrived.
        if (record.error !== undefined && lastTotal > 0) {
            finish({ kind: 'failed', message: otaGaveUpText(record.error) });
        } else if (lastTotal > 0) {
            options.sink.complete();
            finish({ kind: 'succeeded' });
        } else {
            finish({ kind: 'failed', message: OTA_NOT_STARTED });
        }
    };

    const task = startPeriodic(options.intervalMs, tick);
    const early =
        options.firstPollMs === undefined
            ? undefined
            : setTimeout(() => {
                  void task.runNow();
              }, options.firstPollMs);
    const limit = setTimeout(() => {
        finish({ kind: 'failed', message: OTA_TIMEOUT });
    }, options.limitMs ?? OTA_PROGRESS_LIMIT_MS);

    function finish(result: OtaPollOutcome): void {
        if (settled) return;
        settled = true;
        task.stop();
        clearTimeout(limit);
        clearTimeout(early);
        settle(result);
    }

    return {
        outcome,
        stop() {
            finish({ kind: 'stopped' });
        },
    };
}
