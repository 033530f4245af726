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
