/**
 * The frame's connection check for local-network and ThingsBoard sessions: a
 * getStatus every 5 s; two failures in a row mean the device is gone.
 */
import type { DeviceSession } from '../session/session';

export const STATUS_POLL_MS = 5000;
export const STATUS_POLL_FAILURES = 2;

export class StatusPoll {
    private timer: ReturnType<typeof setInterval> | undefined;
    private failures = 0;
    private busy = false;
    private generation = 0;

    constructor(
        private readonly session: DeviceSession,
        private readonly onLost: () => void,
        private readonly periodMs = STATUS_POLL_MS,
    ) {}

    get running(): boolean {
        return this.timer !== undefined;
    }

    /** Starts polling when the session is of a kind that is polled. */
    start(): void {
        this.stop();
        const kind = this.session.kind;
        if (kind !== 'tcp' && kind !== 'thingsboard') {
            return;
        }
        const generation = this.generation;
        this.timer = setInterval(() => {
            void this.tick(generation);
        }, this.periodMs);
    }

    stop(): void {
        clearInterval(this.timer);
        this.timer = undefined;
        this.failures = 0;
        this.busy = false;
        this.generation += 1;
    }

    private async tick(generation: number): Promise<void> {
        if (this.busy || this.session.exportInProgress) {
            return;
        }
        this.busy = true;
        try {
            await this.session.getStatus();
            if (generation === this.generation) {
                this.failures = 0;
            }
        } catch {
            if (generation === this.generation) {
                this.failures += 1;
                if (this.failures >= STATUS_POLL_FAILURES) {
                    this.onLost();
                }
            }
        } finally {
            if (generation === this.generation) {
                this.busy = false;
            }
        }
    }
}
