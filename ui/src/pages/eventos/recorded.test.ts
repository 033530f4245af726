import { describe, expect, it } from 'vitest';
import { asObject } from '../../model/json';
import { recordedAnswer } from '../../testing/recordedAnswers';
import { decodeLocalEvent, readCalendarVariables, valueTypeOf } from './calendarRecords';

describe('calendar records as the core gives them', () => {
    it('reads the compiler calendar variables and the events the device keeps', () => {
        const compiled = asObject(asObject(recordedAnswer('eventos', 'compile')).fields);
        const variables = readCalendarVariables(compiled.calendar);
        expect(
            [...variables.values()].map((v) => [v.address, v.name, valueTypeOf(v.varType)]),
        ).toEqual([
            [0, 'consigna', 'float'],
            [2, 'modo', 'int'],
        ]);
        const script = asObject(recordedAnswer('eventos', 'script'));
        expect(script.enable_calendar).toBe(2);
        const typeOf = (address: number) => {
            const v = variables.get(address);
            return v === undefined ? null : valueTypeOf(v.varType);
        };
        const events = (script.local_calendar as unknown[]).map((r) => decodeLocalEvent(r, typeOf));
        expect(events).toEqual([
            {
                ok: true,
                event: {
                    tsStart: 1767268800,
                    tsEnd: 1767276000,
                    address: 0,
                    value: 21.5,
                    recurrenceEnd: 0,
                    periodDays: 7,
                },
            },
            {
                ok: true,
                event: {
                    tsStart: 1767355200,
                    tsEnd: 1767362400,
                    address: 2,
                    value: -5,
                    recurrenceEnd: 0,
                    periodDays: 0,
                },
            },
        ]);
    });
});
