// The Dashboard's module reads against what the real core answers
// (tests/answer-fixtures/dashboard.json: time zone -3 and software information written first).
import { describe, expect, it } from 'vitest';
import { recordedAnswer } from '../../testing/recordedAnswers';
import { readSoftwareInfo, readTimeZone } from './display';

describe('Dashboard readers with the core answers', () => {
    it('reads the time zone of the "ntp" module', () => {
        expect(readTimeZone(recordedAnswer('dashboard', 'ntp'))).toBe('Huso horario: GMT -3');
    });

    it('reads the software information of the "info" module', () => {
        expect(readSoftwareInfo(recordedAnswer('dashboard', 'info'))).toEqual({
            title: 'Bombeo Norte',
            version: '2.1',
        });
    });
});
