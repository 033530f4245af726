import { describe, expect, it } from 'vitest';
import { recordedAnswer } from '../../testing/recordedAnswers';
import { readOtaStatus } from './otaStatus';

describe('the download report as the core gives it', () => {
    it('reads an idle device and one that began a download', () => {
        expect(readOtaStatus(recordedAnswer('firmware', 'otaIdle'))).toEqual({
            active: false,
            written: 0,
            total: 0,
        });
        const started = readOtaStatus(recordedAnswer('firmware', 'otaAfterStart'));
        expect(started).not.toBeNull();
        expect(started?.total).toBe(0);
    });

    it.each([
        { raw: { active: false, written: 0, total: 0, error: ' corte ' }, error: 'corte' },
        { raw: { active: false, written: 0, total: 0, error: '' }, error: undefined },
        { raw: { active: false, written: 0, total: 0, error: 5 }, error: undefined },
    ])('reads the reason of a download given up from $raw.error', ({ raw, error }) => {
        expect(readOtaStatus(raw)?.error).toBe(error);
    });

    it.each([null, 'OK', [], { written: 5 }, { active: 1, written: 5, total: 9 }])(
        'takes %j for no report',
        (raw) => {
            expect(readOtaStatus(raw)).toBeNull();
        },
    );
});
