import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { awaitDeviceReturn, RETURN_POLL_MS, type ReturnOutcome } from './deviceReturn';

const REFUSED = new Error('No autorizado (401): token ausente o inválido');
const SILENT = new Error('operation timed out');

type Event = 'refuse' | 'down' | 'restart' | 'held';

/**
 * A device whose uptime runs with the (fake) clock, and what happens to it when: 'refuse' drops
 * the session's token (refused until a login), 'down' makes it silent, 'restart' boots it
 * again (uptime from 0, answering, no token) running `version`; 'held' is a restart seen
 * through a server that holds the calls meanwhile (no silence, the session kept).
 */
function device(events: [atMs: number, event: Event][], version = 5000) {
    const start = Date.now();
    let bootAt = start - 3600_000;
    let running = 4900;
    let tokenValid = true;
    let down = false;
    let logins = 0;
    let seen = 0;
    const catchUp = (): void => {
        while (seen < events.length && Date.now() - start >= (events[seen]?.[0] ?? 0)) {
            const event = events[seen]?.[1];
            seen += 1;
            if (event === 'refuse') tokenValid = false;
            if (event === 'down') down = true;
            if (event === 'restart' || event === 'held') {
                bootAt = Date.now();
                running = version;
                tokenValid = event === 'held';
                down = false;
            }
        }
    };
    return {
        get logins() {
            return logins;
        },
        readStatus: (): Promise<unknown> => {
            catchUp();
            if (down) return Promise.reject(SILENT);
            if (!tokenValid) return Promise.reject(REFUSED);
            const uptime = Math.floor((Date.now() - bootAt) / 1000);
            return Promise.resolve({ version: running, uptime });
        },
        logInAgain: (): Promise<void> => {
            catchUp();
            if (down) return Promise.reject(SILENT);
            tokenValid = true;
            logins += 1;
            return Promise.resolve();
        },
    };
}

async function outcomeAfter(
    fake: ReturnType<typeof device>,
    ms: number,
    before?: unknown,
): Promise<ReturnOutcome | 'waiting'> {
    let ended: ReturnOutcome | 'waiting' = 'waiting';
    const watch = awaitDeviceReturn({ ...fake, sessionOpen: () => true, before });
    void watch.outcome.then((o) => (ended = o));
    await vi.advanceTimersByTimeAsync(ms);
    watch.stop();
    return ended;
}

beforeEach(() => {
    vi.useFakeTimers();
});
afterEach(() => {
    vi.useRealTimers();
});

describe('awaitDeviceReturn', () => {
    const S = RETURN_POLL_MS;
    it.each([
        {
            what: 'a token dropped while the device keeps running is not a restart',
            events: [[3 * S, 'refuse']] as [number, Event][],
            back: null,
            logins: 1,
        },
        {
            what: 'a restart seen only as a refused token (a quick one) is the return',
            events: [[S + 100, 'restart']] as [number, Event][],
            back: 5000,
            logins: 1,
        },
        {
            what: 'a dropped token, then the real restart, ends with the new version',
            events: [
                [S + 100, 'refuse'],
                [4 * S + 100, 'down'],
                [7 * S + 100, 'restart'],
            ] as [number, Event][],
            back: 5000,
            logins: 2,
        },
    ])('$what', async ({ events, back, logins }) => {
        const fake = device(events);
        const outcome = await outcomeAfter(fake, 12 * S);
        if (back === null) expect(outcome).toBe('waiting');
        else expect(outcome).toMatchObject({ kind: 'back', status: { version: back } });
        expect(fake.logins).toBe(logins);
    });

    it.each([
        { what: 'another version', version: 5000 },
        { what: 'the same version again', version: 4900 },
    ])(
        'a restart hidden by a server in between is told from the status before: $what',
        async ({ version }) => {
            const fake = device([[0, 'held']], version);
            const outcome = await outcomeAfter(fake, 3 * S, { version: 4900, uptime: 3600 });
            expect(outcome).toMatchObject({ kind: 'back', status: { version, uptime: 0 } });
            expect(fake.logins).toBe(0);
        },
    );
});
