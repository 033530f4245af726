/**
 * The frame's connection check for local-network and ThingsBoard sessions: a
 * getStatus every 5 s; two failures in a row mean the device is gone. While a page
 * reads the status at least as often (the Dashboard, which takes the device as lost at
 * its first failure), a tick that finds one of its successful readings made since the
 * previous tick sends nothing: the two polls make one cycle. While the device is expected to
 * restart (a firmware update finishing) it does not poll.
 */
import { startPeriodic, type PeriodicTask } from '../pages/shared/periodic';
import type { DeviceSession } from '../session/session';

export const STATUS_POLL_MS = 5000;
export const STATUS_POLL_FAILURES = 2;

export class StatusPoll {
    private task: PeriodicTask | undefined;
    private failures = 0;
    private generation = 0;
    /** The session's reading count after this poll last looked at it. */
    private seenReadings = 0;

    constructor(
        private readonly session: DeviceSession,
        private readonly onLost: () => void,
        private readonly periodMs = STATUS_POLL_MS,
    ) {}

    get running(): boolean {
        return this.task !== undefined;
    }

    /** Starts polling when the session is of a kind that is polled. */
    start(): void {
        this.stop();
        const kind = this.session.kind;
        if (kind !== 'tcp' && kind !== 'thingsboard') {
            return;
        }
        const generation = this.generation;
        this.seenReadings = this.session.statusReadings;
        this.task = startPeriodic(this.periodMs, () => this.tick(generation), {
            exportInProgress: () => this.session.exportInProgress,
            // A device restarting after a firmware update is silent by design.
            skip: () => {
                if (!this.session.restartExpected) return false;
                this.failures = 0;
                return true;
            },
        });
    }

    stop(): void {
        this.task?.stop();
        this.task = undefined;
        this.failures = 0;
        this.generation += 1;
    }

    private async tick(generation: number): Promise<void> {
        const readings = this.session.statusReadings;
        const pagePeriod = this.session.pageStatusPeriod;
        const covered = pagePeriod !== null && pagePeriod <= this.periodMs;
        if (covered && readings !== this.seenReadings) {
            // The page's reading answered since the last tick: the device is there.
            this.seenReadings = readings;
            this.failures = 0;
            return;
        }
        try {
            await this.session.getStatus();
            if (generation === this.generation) {
                this.failures = 0;
                this.seenReadings = this.session.statusReadings;
            }
        } catch {
            if (generation === this.generation) {
                this.failures += 1;
                if (this.failures >= STATUS_POLL_FAILURES) {
                    this.onLost();
                }
            }
        }
    }
}
