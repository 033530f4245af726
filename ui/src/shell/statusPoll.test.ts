import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { session } from '../session';
import { STATUS_POLL_MS, StatusPoll } from './statusPoll';
import { bridgeState, commandsCalled, resetBridge } from './testing/fakeBridge';

vi.mock('../bridge', async () => (await import('./testing/fakeBridge')).fakeBridgeModule);

let poll: StatusPoll | null = null;
let lost = 0;

function startPoll(): StatusPoll {
    poll = new StatusPoll(session, () => {
        lost += 1;
    });
    poll.start();
    return poll;
}

const statusCalls = () => commandsCalled().filter((c) => c === 'rtu_get_status').length;

beforeEach(async () => {
    vi.useFakeTimers();
    resetBridge();
    lost = 0;
    bridgeState.answers.rtu_auth = 'tok';
    bridgeState.answers.rtu_get_status = { model: 4 };
    await session.openTcp('10.0.0.2', 'pw');
    bridgeState.calls = [];
});

afterEach(async () => {
    poll?.stop();
    poll = null;
    await session.close();
    vi.useRealTimers();
});

describe('frame status poll', () => {
    it('reads the status every 5 s and takes the device as lost at the second failure in a row', async () => {
        startPoll();
        await vi.advanceTimersByTimeAsync(3 * STATUS_POLL_MS);
        expect(statusCalls()).toBe(3);
        bridgeState.answers.rtu_get_status = new Error('operation timed out');
        await vi.advanceTimersByTimeAsync(STATUS_POLL_MS);
        expect(lost).toBe(0);
        await vi.advanceTimersByTimeAsync(STATUS_POLL_MS);
        expect(lost).toBe(1);
    });

    it('holds off while the device is expected to restart, and counts afresh after', async () => {
        startPoll();
        bridgeState.answers.rtu_get_status = new Error('connection refused');
        await vi.advanceTimersByTimeAsync(STATUS_POLL_MS);
        const release = session.expectRestart();
        await vi.advanceTimersByTimeAsync(20 * STATUS_POLL_MS);
        expect(statusCalls()).toBe(1);
        expect(lost).toBe(0);
        release();
        release(); // a second call changes nothing
        expect(session.restartExpected).toBe(false);
        await vi.advanceTimersByTimeAsync(STATUS_POLL_MS);
        expect(lost).toBe(0);
        await vi.advanceTimersByTimeAsync(STATUS_POLL_MS);
        expect(lost).toBe(1);
    });

    /** A page reading the status every `periodMs`, as the Dashboard does every 3 s. */
    function pageReading(periodMs: number): () => void {
        const release = session.pollsStatus(periodMs);
        const timer = setInterval(() => {
            void session.getStatus();
        }, periodMs);
        return () => {
            clearInterval(timer);
            release();
        };
    }

    it('sends nothing of its own while a page reads the status more often', async () => {
        startPoll();
        const stopPage = pageReading(3000);
        await vi.advanceTimersByTimeAsync(30000);
        stopPage();
        expect(statusCalls()).toBe(10);
        // Once the page stops reading, the poll reads again on its own.
        await vi.advanceTimersByTimeAsync(2 * STATUS_POLL_MS);
        expect(statusCalls()).toBe(12);
    });

    it('keeps its own rhythm beside readings that do not stand for it', async () => {
        startPoll();
        // A page reading less often than the poll, and one reading without saying so.
        const stopPage = pageReading(10000);
        const other = setInterval(() => {
            void session.getStatus();
        }, 2000);
        await vi.advanceTimersByTimeAsync(20000);
        stopPage();
        clearInterval(other);
        expect(statusCalls()).toBe(4 + 2 + 10);
    });

    it("counts a page's successful reading between two of its failures as an answer", async () => {
        startPoll();
        // A page that says it reads every 3 s, its readings made by hand below.
        const release = session.pollsStatus(3000);
        bridgeState.answers.rtu_get_status = new Error('operation timed out');
        await vi.advanceTimersByTimeAsync(STATUS_POLL_MS);
        bridgeState.answers.rtu_get_status = { model: 4 };
        await session.getStatus();
        await vi.advanceTimersByTimeAsync(STATUS_POLL_MS); // skipped: the page's reading
        bridgeState.answers.rtu_get_status = new Error('operation timed out');
        await vi.advanceTimersByTimeAsync(STATUS_POLL_MS);
        expect(lost).toBe(0);
        await vi.advanceTimersByTimeAsync(STATUS_POLL_MS);
        expect(lost).toBe(1);
        release();
    });

    it('skips its ticks while the configuration export runs and stops with the session', async () => {
        startPoll();
        session.exportInProgress = true;
        await vi.advanceTimersByTimeAsync(3 * STATUS_POLL_MS);
        expect(statusCalls()).toBe(0);
        session.exportInProgress = false;
        poll?.stop();
        await vi.advanceTimersByTimeAsync(3 * STATUS_POLL_MS);
        expect(statusCalls()).toBe(0);
        expect(poll?.running).toBe(false);
    });

    it('does not poll offline sessions', async () => {
        await session.close();
        session.openOffline();
        expect(startPoll().running).toBe(false);
    });
});
