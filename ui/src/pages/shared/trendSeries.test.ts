import { describe, expect, it } from 'vitest';
import { deviceDate, SampleStore, seriesOf, storeOf } from './trendSeries';

const def = (key: string, step = false) => ({ key, name: key, unit: '', step, varType: 0 });

describe('sample store', () => {
    it('keeps an hour (or the most samples), the older readings leaving in batches', () => {
        const store = new SampleStore(3_600_000, 3601);
        const sizes: number[] = [];
        for (let i = 0; i <= 8000; i++) {
            store.add(i * 1000, new Map([['a', i]]));
            sizes.push(store.size);
        }
        // Never more than 5 % past the limit; after each batch exactly the limit again.
        expect(Math.max(...sizes)).toBeLessThanOrEqual(3601 + 181);
        expect(sizes.filter((n, i) => i > 0 && n < (sizes[i - 1] ?? 0)).length).toBeLessThan(30);
        expect(store.times[store.size - 1]).toBe(8_000_000);
        expect(store.column('a')?.[0]).toBe(
            store.times[0] === undefined ? -1 : store.times[0] / 1000,
        );
        expect(store.size).toBeGreaterThanOrEqual(3601);
        const few = new SampleStore(3_600_000, 3);
        for (let i = 0; i < 5; i++) few.add(i, new Map([['a', i]]));
        expect(few.column('a')).toEqual([2, 3, 4]);
    });

    it('a series added later has no readings before it; a reading back in time is dropped', () => {
        const store = new SampleStore(Infinity, Infinity);
        store.add(1, new Map([['a', 1]]));
        store.add(2, new Map([['b', 5]]));
        store.add(1, new Map([['a', 9]]));
        store.addFailure(3, ['a', 'b']);
        expect(seriesOf(store, [def('a'), def('b', true)])).toEqual([
            {
                name: 'a',
                step: false,
                points: [
                    [1, 1],
                    [3, null],
                ],
            },
            {
                name: 'b',
                step: true,
                points: [
                    [2, 5],
                    [3, null],
                ],
            },
        ]);
    });

    it('separate series aligned: two samples of one series at the same time both stay', () => {
        const store = storeOf([
            {
                key: 'a',
                points: [
                    [10, 1],
                    [10, 2],
                    [30, 3],
                ],
            },
            { key: 'b', points: [[20, 7]] },
        ]);
        expect(seriesOf(store, [def('a'), def('b')]).map((s) => s.points)).toEqual([
            [
                [10, 1],
                [10, 2],
                [30, 3],
            ],
            [[20, 7]],
        ]);
    });

    it.each([
        [-3, '2023-11-14T19:13:20'],
        [0, '2023-11-14T22:13:20'],
        [5.5, '2023-11-15T03:43:20'],
    ])('device time at UTC %s reads %s in local fields', (hours, text) => {
        const d = deviceDate(1_700_000_000_000, hours);
        const two = (n: number) => String(n).padStart(2, '0');
        expect(
            `${String(d.getFullYear())}-${two(d.getMonth() + 1)}-${two(d.getDate())}T` +
                `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`,
        ).toBe(text);
    });
});
