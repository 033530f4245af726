import { describe, expect, it } from 'vitest';
import { clampPage, pageCount, pageSpan, readInChunks, typedPage } from './ranges';

describe('paging newest first', () => {
    it.each([
        // total, size, page, pages, from, count
        [250, 100, 1, 3, 150, 100],
        [250, 100, 2, 3, 50, 100],
        [250, 100, 3, 3, 0, 50],
        [0, 100, 1, 1, 0, 0],
        [100, 100, 1, 1, 0, 100],
        [101, 100, 2, 2, 0, 1],
        [45, 20, 3, 3, 0, 5],
        [45, 20, 1, 3, 25, 20],
    ])(
        '%i records by %i: page %i of %i covers %i + %i',
        (total, size, page, pages, from, count) => {
            expect(pageCount(total, size)).toBe(pages);
            expect(pageSpan(total, page, size)).toEqual({ from, count });
        },
    );

    it('brings a page into range after the list shrank', () => {
        expect(clampPage(7, 250, 100)).toBe(3);
        expect(clampPage(0, 250, 100)).toBe(1);
        expect(clampPage(4, 0, 100)).toBe(1);
    });

    it.each([
        ['2', 2],
        [' 3 ', 3],
        ['0', null],
        ['4', null],
        ['1.5', null],
        ['', null],
        ['abc', null],
        ['-1', null],
    ])('typed page %j of 3 → %j', (text, page) => {
        expect(typedPage(text, 3)).toBe(page);
    });
});

describe('reading in chunks', () => {
    it('asks 100, 100, 50 for 250 from 0 and reports progress after each', async () => {
        const asked: [number, number][] = [];
        const progress: number[] = [];
        const got = await readInChunks(
            (from, n) => {
                asked.push([from, n]);
                return Promise.resolve(Array.from({ length: n }, (_, i) => from + i));
            },
            0,
            250,
            100,
            (read) => progress.push(read),
        );
        expect(asked).toEqual([
            [0, 100],
            [100, 100],
            [200, 50],
        ]);
        expect(progress).toEqual([100, 200, 250]);
        expect(got).toEqual(Array.from({ length: 250 }, (_, i) => i));
    });

    it('goes on from where a short answer ended', async () => {
        const asked: number[] = [];
        const got = await readInChunks(
            (from, n) => {
                asked.push(from);
                return Promise.resolve(Array.from({ length: Math.min(n, 30) }, (_, i) => from + i));
            },
            10,
            70,
            100,
            () => undefined,
        );
        expect(asked).toEqual([10, 40, 70]);
        expect(got).toHaveLength(70);
        expect(got.at(-1)).toBe(79);
    });

    it('fails on an empty answer instead of asking forever, and on a failed chunk', async () => {
        await expect(
            readInChunks(
                () => Promise.resolve([]),
                0,
                5,
                100,
                () => undefined,
            ),
        ).rejects.toThrow('El equipo no devolvió registros desde 1');
        let calls = 0;
        await expect(
            readInChunks(
                (from, n) => {
                    calls++;
                    return calls === 2
                        ? Promise.reject(new Error('timed out'))
                        : Promise.resolve(Array.from({ length: n }, (_, i) => from + i));
                },
                0,
                300,
                100,
                () => undefined,
            ),
        ).rejects.toThrow('timed out');
        expect(calls).toBe(2);
    });
});

describe('reading in chunks with two requests in flight', () => {
    /** A fetch whose answers the test releases one by one, in any order. */
    function heldFetch(shortAt = -1) {
        const waiting: { from: number; n: number; answer: () => void }[] = [];
        let running = 0;
        let most = 0;
        const fetch = (from: number, n: number): Promise<number[]> =>
            new Promise((resolve) => {
                running++;
                most = Math.max(most, running);
                const len = from === shortAt ? Math.min(n, 10) : n;
                waiting.push({
                    from,
                    n,
                    answer: () => {
                        running--;
                        resolve(Array.from({ length: len }, (_, i) => from + i));
                    },
                });
            });
        const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
        return { fetch, waiting, most: () => most, settle };
    }

    it('keeps two requests running and returns the records in order when answers cross', async () => {
        const held = heldFetch();
        const progress: number[] = [];
        const reading = readInChunks(held.fetch, 0, 450, 100, (r) => progress.push(r), 2);
        await held.settle();
        expect(held.waiting.map((w) => w.from)).toEqual([0, 100]);
        // The later answer first, every time: the result still comes out oldest first.
        while (held.waiting.some((w) => w.n > 0)) {
            const open = held.waiting.filter((w) => w.n > 0);
            const last = open[open.length - 1];
            if (last === undefined) break;
            last.n = 0;
            last.answer();
            await held.settle();
        }
        const got = await reading;
        expect(got).toEqual(Array.from({ length: 450 }, (_, i) => i));
        expect(held.most()).toBe(2);
        expect(held.waiting.map((w) => w.from).sort((a, b) => a - b)).toEqual([
            0, 100, 200, 300, 400,
        ]);
        expect(progress.at(-1)).toBe(450);
        expect(progress).toEqual([...progress].sort((a, b) => a - b));
    });

    it('asks for the rest of a chunk whose answer came short, in its place', async () => {
        const held = heldFetch(100);
        const reading = readInChunks(held.fetch, 0, 300, 100, () => undefined, 2);
        for (let i = 0; i < 10; i++) {
            await held.settle();
            for (const w of held.waiting.filter((x) => x.n > 0)) {
                w.n = 0;
                w.answer();
            }
        }
        const got = await reading;
        expect(got).toEqual(Array.from({ length: 300 }, (_, i) => i));
        expect(held.waiting.map((w) => w.from)).toContain(110);
    });

    it('starts no request after a failure', async () => {
        const asked: number[] = [];
        await expect(
            readInChunks(
                (from, n) => {
                    asked.push(from);
                    return from === 100
                        ? Promise.reject(new Error('timed out'))
                        : Promise.resolve(Array.from({ length: n }, (_, i) => from + i));
                },
                0,
                1000,
                100,
                () => undefined,
                2,
            ),
        ).rejects.toThrow('timed out');
        expect(asked).toEqual([0, 100, 200]);
    });
});
