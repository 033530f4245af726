// The status and slave readers against what the real core answers (tests/answer-fixtures).
import { describe, expect, it } from 'vitest';
import { recordedAnswer } from '../testing/recordedAnswers';
import { readSlaves, readStatus } from './records';

describe('readers of the recorded core answers', () => {
    it('reads the status record the core returns', () => {
        const raw = recordedAnswer('shared', 'status');
        const status = readStatus(raw);
        expect(status.model).toEqual(expect.any(Number));
        expect(status.version).toEqual(expect.any(Number));
        expect(status.timeText).not.toBe('');
        expect(status.batteryPercentage).toEqual(expect.any(Number));
    });

    it('reads the slave list the core returns, one element per slave number', () => {
        const raw = recordedAnswer('shared', 'slaves');
        expect(Array.isArray(raw)).toBe(true);
        expect(readSlaves(raw)).toHaveLength((raw as unknown[]).length);
    });
});
