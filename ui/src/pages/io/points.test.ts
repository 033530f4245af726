import { describe, expect, it } from 'vitest';
import { DeviceConstants as C } from '../../generated/deviceConstants';
import { analogMask, analogView, ioWrapper, pointsOf, readIoModule } from './points';

const indices = (flags: boolean[]): number[] => flags.flatMap((exists, i) => (exists ? [i] : []));

describe('which I/O points exist', () => {
    it.each([
        {
            what: 'DIN V1, outputs module in slot 1, differential outputs in slot 2',
            source: { model: C.MODEL_DIN_V1, ext0: C.MODULE_OUTPUTS, ext1: C.MODULE_DIFF_OUTPUTS },
            din: [0, 1, 2, 3, 4, 5, 6, 7],
            dout: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12],
            ain: [0, 1],
        },
        {
            what: 'IP68 V1 with inputs and analog inputs',
            source: { model: C.MODEL_IP68_V1, ext0: C.MODULE_INPUTS, ext1: C.MODULE_ANALOG_INPUTS },
            din: [0, 1, 8, 9, 10],
            dout: [0],
            ain: [0, 1, 5, 6, 7],
        },
        {
            what: 'DIN V0, analog inputs in slot 1, inputs in slot 2',
            source: { model: C.MODEL_DIN_V0, ext0: C.MODULE_ANALOG_INPUTS, ext1: C.MODULE_INPUTS },
            din: [0, 1, 2, 3, 4, 5, 6, 7, 11, 12, 13],
            dout: [0, 1, 2, 3, 4, 5, 6, 7],
            ain: [0, 1, 2, 3, 4],
        },
        {
            what: 'DIN V2, differential outputs in slot 1, outputs in slot 2',
            source: { model: C.MODEL_DIN_V2, ext0: C.MODULE_DIFF_OUTPUTS, ext1: C.MODULE_OUTPUTS },
            din: [0, 1, 2, 3, 4, 5, 6, 7],
            dout: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13],
            ain: [0, 1],
        },
        {
            what: 'IP68 V2 with empty slots',
            source: { model: C.MODEL_IP68_V2, ext0: C.MODULE_EMPTY, ext1: C.MODULE_EMPTY },
            din: [0, 1],
            dout: [0],
            ain: [0, 1],
        },
    ])('$what', ({ source, din, dout, ain }) => {
        const layout = pointsOf(source);
        expect(indices(layout.din)).toEqual(din);
        expect(indices(layout.dout)).toEqual(dout);
        expect(indices(layout.ain)).toEqual(ain);
    });

    it('shows every row while the model is not known', () => {
        for (const source of [null, { model: null, ext0: C.MODULE_EMPTY, ext1: null }]) {
            const layout = pointsOf(source);
            expect(layout.din).toHaveLength(14);
            expect(layout.din.every(Boolean)).toBe(true);
            expect(layout.dout.every(Boolean)).toBe(true);
            expect(layout.ain.every(Boolean)).toBe(true);
        }
    });
});

describe('analog display', () => {
    it.each([
        { raw: 12000, current: true, text: '12.00 mA', percent: 60 },
        { raw: 25000, current: true, text: '25.00 mA', percent: 100 },
        { raw: 4000, current: true, text: '4.00 mA', percent: 20 },
        { raw: 5230, current: false, text: '5.23 V', percent: 52.3 },
        { raw: 12000, current: false, text: '12.00 V', percent: 100 },
        { raw: -500, current: false, text: '-0.50 V', percent: 0 },
        { raw: 0, current: false, text: '0.00 V', percent: 0 },
    ])('$raw on a current input: $current → $text', ({ raw, current, text, percent }) => {
        const view = analogView(raw, current);
        expect(view.text).toBe(text);
        expect(view.percent).toBeCloseTo(percent, 6);
    });
});

describe('the io module', () => {
    it('reads missing or ill-typed members as defaults', () => {
        const settings = readIoModule({
            analog_inputs_type: '3',
            green_led: 4,
            debounce_input_0: 20,
            debounce_input_4: null,
        });
        expect(settings.analogInputsType).toBe(0);
        expect(settings.greenLed).toBe(4);
        expect(settings.redLed).toBe(0);
        expect(settings.debounce[0]).toBe(20);
        expect(settings.debounce[4]).toBe(0);
        expect(settings.debounce[5]).toBe(0);
        expect(settings.debounce).toHaveLength(14);
        expect(readIoModule('not an object').debounce.every((d) => d === 0)).toBe(true);
    });

    it('writes the analog mask from the selections and every debounce time', () => {
        // Input 3 turned to 4–20 mA while input 0 already was one.
        const mask = analogMask([true, false, false, true, false, false, false, false]);
        expect(mask).toBe(0b1001);
        const wrapper = ioWrapper({
            analogInputsType: mask,
            greenLed: 2,
            redLed: 5,
            debounce: Array.from({ length: 14 }, (_, i) => i * 10),
        });
        expect(wrapper.io.analog_inputs_type).toBe(9);
        expect(wrapper.io.green_led).toBe(2);
        expect(wrapper.io.red_led).toBe(5);
        expect(wrapper.io.debounce_input_13).toBe(130);
        expect(Object.keys(wrapper.io)).toHaveLength(17);
    });
});
