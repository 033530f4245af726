import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { startPeriodic } from './periodic';

describe('startPeriodic', () => {
    beforeEach(() => {
        vi.useFakeTimers();
    });
    afterEach(() => {
        vi.useRealTimers();
    });

    it('never starts a tick while the previous one runs', async () => {
        const releases: (() => void)[] = [];
        const tick = vi.fn(
            () =>
                new Promise<void>((resolve) => {
                    releases.push(resolve);
                }),
        );
        const task = startPeriodic(1000, tick, { exportInProgress: () => false });
        await vi.advanceTimersByTimeAsync(1000);
        expect(tick).toHaveBeenCalledTimes(1);
        expect(task.busy).toBe(true);
        await vi.advanceTimersByTimeAsync(3000);
        expect(tick).toHaveBeenCalledTimes(1);
        releases[0]?.();
        await vi.advanceTimersByTimeAsync(1000);
        expect(tick).toHaveBeenCalledTimes(2);
        task.stop();
    });

    it.each([
        { name: 'export running', exporting: true, ignoreExport: false, skip: false, runs: 0 },
        {
            name: 'export running, ignored',
            exporting: true,
            ignoreExport: true,
            skip: false,
            runs: 3,
        },
        { name: "page's own rule", exporting: false, ignoreExport: false, skip: true, runs: 0 },
        { name: 'nothing to skip', exporting: false, ignoreExport: false, skip: false, runs: 3 },
    ])('skips ticks: $name', async ({ exporting, ignoreExport, skip, runs }) => {
        const tick = vi.fn(() => Promise.resolve());
        const task = startPeriodic(500, tick, {
            exportInProgress: () => exporting,
            ignoreExport,
            skip: () => skip,
        });
        await vi.advanceTimersByTimeAsync(1500);
        expect(tick).toHaveBeenCalledTimes(runs);
        task.stop();
    });

    it('keeps ticking after a tick throws, and stops for good', async () => {
        const tick = vi.fn(() => Promise.reject(new Error('device gone')));
        const task = startPeriodic(100, tick, { exportInProgress: () => false });
        await vi.advanceTimersByTimeAsync(300);
        expect(tick).toHaveBeenCalledTimes(3);
        task.stop();
        await vi.advanceTimersByTimeAsync(1000);
        await task.runNow();
        expect(tick).toHaveBeenCalledTimes(3);
    });

    it('runNow follows the same rules as the timer', async () => {
        let exporting = true;
        const tick = vi.fn(() => Promise.resolve());
        const task = startPeriodic(10_000, tick, { exportInProgress: () => exporting });
        await task.runNow();
        expect(tick).not.toHaveBeenCalled();
        exporting = false;
        await task.runNow();
        expect(tick).toHaveBeenCalledTimes(1);
        task.stop();
    });
});
