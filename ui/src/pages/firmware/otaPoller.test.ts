import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
    OTA_LINK_LOST,
    OTA_NOT_STARTED,
    OTA_PROGRESS_LIMIT_MS,
    OTA_TIMEOUT,
    otaGaveUpText,
    otaPollInterval,
    pollOtaProgress,
    type OtaPollOutcome,
} from './otaPoller';
import type { OtaStatusRecord } from './otaStatus';

const INTERVAL = 2000;

/** One answer per poll, in order; an Error fails that poll. The last one repeats. */
function device(answers: unknown[]): { read: () => Promise<unknown>; polls: () => number } {
    let polls = 0;
    return {
        read: () => {
            const answer = answers[Math.min(polls, answers.length - 1)];
            polls += 1;
            return answer instanceof Error ? Promise.reject(answer) : Promise.resolve(answer);
        },
        polls: () => polls,
    };
}

function run(answers: unknown[], limitMs?: number) {
    const dev = device(answers);
    const shown: OtaStatusRecord[] = [];
    const sink = { show: vi.fn((r: OtaStatusRecord) => shown.push(r)), complete: vi.fn() };
    const onStarted = vi.fn();
    let settled: OtaPollOutcome | null = null;
    const poller = pollOtaProgress({
        intervalMs: INTERVAL,
        read: dev.read,
        sink,
        onStarted,
        ...(limitMs === undefined ? {} : { limitMs }),
    });
    void poller.outcome.then((o) => {
        settled = o;
    });
    return { poller, sink, shown, onStarted, dev, outcome: () => settled };
}

const idle = { active: false, written: 0, total: 0 };
const at = (written: number, total = 1000) => ({ active: true, written, total });
const down = new Error('No se pudo conectar');

beforeEach(() => {
    vi.useFakeTimers();
});

afterEach(() => {
    vi.useRealTimers();
});

describe('firmware progress poller', () => {
    it('waits through idle answers and failures until the download starts, then succeeds when it ends with a size', async () => {
        const p = run([
            idle,
            down,
            idle,
            at(100),
            at(600),
            { active: false, written: 1000, total: 1000 },
        ]);
        await vi.advanceTimersByTimeAsync(3 * INTERVAL);
        expect(p.onStarted).not.toHaveBeenCalled();
        expect(p.outcome()).toBeNull();
        await vi.advanceTimersByTimeAsync(INTERVAL);
        expect(p.onStarted).toHaveBeenCalledTimes(1);
        await vi.advanceTimersByTimeAsync(2 * INTERVAL);
        expect(p.shown.map((r) => r.written)).toEqual([100, 600]);
        expect(p.onStarted).toHaveBeenCalledTimes(1);
        expect(p.sink.complete).toHaveBeenCalledTimes(1);
        expect(p.outcome()).toEqual({ kind: 'succeeded' });
        // No poll after the end.
        const polls = p.dev.polls();
        await vi.advanceTimersByTimeAsync(5 * INTERVAL);
        expect(p.dev.polls()).toBe(polls);
    });

    it.each([
        {
            what: 'a whole image reported inactive before any poll saw it run counts as started and complete',
            answers: [idle, { active: false, written: 1000, total: 1000 }],
            outcome: { kind: 'succeeded' },
        },
        {
            what: 'an unseen download whose record carries the device’s error fails with it',
            answers: [{ active: false, written: 1000, total: 1000, error: 'imagen inválida' }],
            outcome: { kind: 'failed', message: otaGaveUpText('imagen inválida') },
        },
    ])('$what', async ({ answers, outcome }) => {
        const p = run(answers);
        await vi.advanceTimersByTimeAsync(answers.length * INTERVAL);
        expect(p.outcome()).toEqual(outcome);
        expect(p.onStarted).toHaveBeenCalledTimes(1);
        expect(p.sink.complete).toHaveBeenCalledTimes(outcome.kind === 'succeeded' ? 1 : 0);
    });

    it.each([
        { what: 'part of the image', record: { active: false, written: 600, total: 1000 } },
        { what: 'no size', record: { active: false, written: 600, total: 0 } },
    ])('an inactive report of $what before the start is waited through', async ({ record }) => {
        const p = run([record]);
        await vi.advanceTimersByTimeAsync(5 * INTERVAL);
        expect(p.outcome()).toBeNull();
        expect(p.onStarted).not.toHaveBeenCalled();
    });

    it('a poller that only moves the bar waits through an inactive whole image (an earlier update’s)', async () => {
        const dev = device([{ active: false, written: 1000, total: 1000 }, at(300)]);
        const sink = { show: vi.fn(), complete: vi.fn() };
        const poller = pollOtaProgress({
            intervalMs: INTERVAL,
            read: dev.read,
            sink,
            finishUnseen: false,
        });
        await vi.advanceTimersByTimeAsync(2 * INTERVAL);
        expect(sink.complete).not.toHaveBeenCalled();
        expect(sink.show).toHaveBeenCalledWith({ active: true, written: 300, total: 1000 });
        poller.stop();
    });

    it('given the running report seen at mount, counts failures and the end from the first poll', async () => {
        const dev = device([{ active: false, written: 1000, total: 1000 }]);
        const sink = { show: vi.fn(), complete: vi.fn() };
        const onStarted = vi.fn();
        const poller = pollOtaProgress({
            intervalMs: INTERVAL,
            read: dev.read,
            sink,
            onStarted,
            running: { active: true, written: 900, total: 1000 },
            finishUnseen: false,
        });
        let outcome: OtaPollOutcome | null = null;
        void poller.outcome.then((o) => {
            outcome = o;
        });
        await vi.advanceTimersByTimeAsync(INTERVAL);
        expect(outcome).toEqual({ kind: 'succeeded' });
        expect(onStarted).not.toHaveBeenCalled();
        expect(sink.complete).toHaveBeenCalledTimes(1);
    });

    it('fails when the device goes from active to inactive without ever knowing the size', async () => {
        const p = run([at(0, 0), at(2048, 0), idle]);
        await vi.advanceTimersByTimeAsync(3 * INTERVAL);
        expect(p.sink.complete).not.toHaveBeenCalled();
        expect(p.outcome()).toEqual({ kind: 'failed', message: OTA_NOT_STARTED });
    });

    it.each([
        {
            what: 'a device that gave up after part of the image fails with its reason',
            answers: [at(600), { active: false, written: 0, total: 0, error: 'corte a 600' }],
            outcome: { kind: 'failed', message: otaGaveUpText('corte a 600') },
        },
        {
            what: 'a device that gave up before knowing the size could not start',
            answers: [at(0, 0), { active: false, written: 0, total: 0, error: 'sin conexión' }],
            outcome: { kind: 'failed', message: OTA_NOT_STARTED },
        },
        {
            what: 'a blank error text is no reason: the finished download succeeds',
            answers: [at(600), { active: false, written: 1000, total: 1000, error: ' ' }],
            outcome: { kind: 'succeeded' },
        },
    ])('$what', async ({ answers, outcome }) => {
        const p = run(answers);
        await vi.advanceTimersByTimeAsync(2 * INTERVAL);
        expect(p.outcome()).toEqual(outcome);
        expect(p.sink.complete).toHaveBeenCalledTimes(outcome.kind === 'succeeded' ? 1 : 0);
    });

    it.each([
        { written: 970, outcome: { kind: 'succeeded' }, completes: true },
        { written: 950, outcome: { kind: 'succeeded' }, completes: true },
        { written: 949, outcome: { kind: 'failed', message: OTA_LINK_LOST }, completes: false },
        { written: 500, outcome: { kind: 'failed', message: OTA_LINK_LOST }, completes: false },
    ])(
        'three failed polls at $written of 1000 bytes end with $outcome.kind',
        async ({ written, outcome, completes }) => {
            const p = run([at(written), down, down, down]);
            await vi.advanceTimersByTimeAsync(3 * INTERVAL);
            expect(p.outcome()).toBeNull();
            await vi.advanceTimersByTimeAsync(INTERVAL);
            expect(p.outcome()).toEqual(outcome);
            expect(p.sink.complete).toHaveBeenCalledTimes(completes ? 1 : 0);
        },
    );

    it('counts only consecutive failures: an answer in between starts the count again', async () => {
        const p = run([at(100), down, down, at(200), down, down, at(300), down, down, down]);
        await vi.advanceTimersByTimeAsync(9 * INTERVAL);
        expect(p.outcome()).toBeNull();
        await vi.advanceTimersByTimeAsync(INTERVAL);
        expect(p.outcome()).toEqual({ kind: 'failed', message: OTA_LINK_LOST });
    });

    it('counts an answer that is not a status record as a failed poll', async () => {
        const p = run([at(990), 'OK', { error: 'x' }, null]);
        await vi.advanceTimersByTimeAsync(4 * INTERVAL);
        expect(p.outcome()).toEqual({ kind: 'succeeded' });
    });

    it('gives up after its real limit of 6 minutes', async () => {
        const p = run([idle]);
        await vi.advanceTimersByTimeAsync(OTA_PROGRESS_LIMIT_MS - 1);
        expect(p.outcome()).toBeNull();
        await vi.advanceTimersByTimeAsync(1);
        expect(p.outcome()).toEqual({ kind: 'failed', message: OTA_TIMEOUT });
        const polls = p.dev.polls();
        await vi.advanceTimersByTimeAsync(5 * INTERVAL);
        expect(p.dev.polls()).toBe(polls);
    });

    it('takes a shorter limit, also while a download is reported running', async () => {
        const p = run([at(10)], 7000);
        await vi.advanceTimersByTimeAsync(6999);
        expect(p.outcome()).toBeNull();
        await vi.advanceTimersByTimeAsync(1);
        expect(p.outcome()).toEqual({ kind: 'failed', message: OTA_TIMEOUT });
    });

    it('stopped from outside, it settles as stopped and polls no more', async () => {
        const p = run([at(10)]);
        await vi.advanceTimersByTimeAsync(INTERVAL);
        p.poller.stop();
        await vi.advanceTimersByTimeAsync(OTA_PROGRESS_LIMIT_MS);
        expect(p.outcome()).toEqual({ kind: 'stopped' });
        expect(p.dev.polls()).toBe(1);
    });

    it('polls every 5 s over MQTT and ThingsBoard, every 2 s otherwise', () => {
        expect(otaPollInterval('mqtt')).toBe(5000);
        expect(otaPollInterval('thingsboard')).toBe(5000);
        expect(otaPollInterval('tcp')).toBe(2000);
        expect(otaPollInterval('bt')).toBe(2000);
    });
});
