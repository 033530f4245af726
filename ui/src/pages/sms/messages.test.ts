import { describe, expect, it } from 'vitest';
import { addMessage, freeChars, readSms, SMS_BUDGET, smsWrapper } from './messages';

const chars = (n: number): string => 'x'.repeat(n);

describe('message budget', () => {
    it('is 600 characters, each message costing its length plus one', () => {
        expect(SMS_BUDGET).toBe(600);
        expect(freeChars([chars(100), chars(49)])).toBe(449);
        expect(freeChars([])).toBe(600);
    });

    // Four messages of 119 characters use 4 × 120 = 480.
    const used480 = [chars(119), chars(119), chars(119), chars(119)];

    it.each([
        { typed: chars(120), result: 'no-room' },
        { typed: chars(119), result: 'added' },
        { typed: `  ${chars(119)}  `, result: 'added' },
        { typed: '   ', result: 'empty' },
        { typed: '', result: 'empty' },
    ])('with 480 used, $typed.length typed characters: $result', ({ typed, result }) => {
        expect(SMS_BUDGET - freeChars(used480)).toBe(480);
        expect(addMessage(used480, typed).kind).toBe(result);
    });

    it('trims what it adds', () => {
        expect(addMessage([], '  Alarma nivel alto ')).toEqual({
            kind: 'added',
            text: 'Alarma nivel alto',
        });
    });
});

describe('phones and incoming mask', () => {
    it('counts up to the last number, empty ones in between included', () => {
        const state = readSms({ phones: ['+541111', '', '+543333'], incoming: 7 });
        expect(state.count).toBe(3);
        expect(state.phones).toEqual(['+541111', '', '+543333', '', '']);
    });

    it('saves the lowered count: later numbers emptied, their incoming bits cleared', () => {
        const state = readSms({ phones: ['+541111', '', '+543333'], messages: ['a'], incoming: 7 });
        state.count = 1;
        expect(smsWrapper(state)).toEqual({
            sms: { phones: ['+541111', '', '', '', ''], messages: ['a'], incoming: 1 },
        });
    });

    it('reads a module with wrong members as empty', () => {
        const state = readSms({ phones: 'x', messages: [1, 'ok', null], incoming: '3' });
        expect(state).toEqual({
            phones: ['', '', '', '', ''],
            messages: ['ok'],
            incoming: 0,
            count: 0,
        });
        expect(readSms(null).count).toBe(0);
    });
});
