/**
 * The I/O page's rules: which inputs and outputs a device has (hardware model and
 * expansion modules), how an analog reading is shown, and the `io` module as the page
 * reads and writes it.
 */
import { DeviceConstants as C } from '../../generated/deviceConstants';
import { asNumber, asObject, type JsonObject } from '../../model/json';

export interface PointSource {
    model: number | null;
    ext0: number | null;
    ext1: number | null;
}

export interface PointLayout {
    din: boolean[];
    dout: boolean[];
    ain: boolean[];
}

const DIN_MODELS: ReadonlySet<number> = new Set([C.MODEL_DIN_V0, C.MODEL_DIN_V1, C.MODEL_DIN_V2]);

function range(count: number, exists: (i: number) => boolean): boolean[] {
    return Array.from({ length: count }, (_, i) => exists(i));
}

/** Every point shown: the layout while model and modules are not known yet. */
export function allPoints(): PointLayout {
    return {
        din: range(C.DIGITAL_INPUT_COUNT, () => true),
        dout: range(C.DIGITAL_OUTPUT_COUNT, () => true),
        ain: range(C.ANALOG_INPUT_COUNT, () => true),
    };
}

/** Which points exist; null (model not known) shows them all. */
export function pointsOf(source: PointSource | null): PointLayout {
    if (source?.model == null) {
        return allPoints();
    }
    const din = DIN_MODELS.has(source.model);
    const { ext0, ext1 } = source;
    const outputsLike = (ext: number | null): boolean =>
        ext === C.MODULE_OUTPUTS || ext === C.MODULE_DIFF_OUTPUTS;
    return {
        din: range(C.DIGITAL_INPUT_COUNT, (i) => {
            if (i <= 1) return true;
            if (i <= 7) return din;
            if (i <= 10) return ext0 === C.MODULE_INPUTS;
            return ext1 === C.MODULE_INPUTS;
        }),
        dout: range(C.DIGITAL_OUTPUT_COUNT, (i) => {
            if (i === 0) return true;
            if (i <= 7) return din;
            if (i <= 9) return outputsLike(ext0);
            if (i === 10) return ext0 === C.MODULE_OUTPUTS;
            if (i <= 12) return outputsLike(ext1);
            return ext1 === C.MODULE_OUTPUTS;
        }),
        ain: range(C.ANALOG_INPUT_COUNT, (i) => {
            if (i <= 1) return true;
            if (i <= 4) return ext0 === C.MODULE_ANALOG_INPUTS;
            return ext1 === C.MODULE_ANALOG_INPUTS;
        }),
    };
}

export interface AnalogView {
    text: string;
    /** Bar fill, 0 to 100. */
    percent: number;
}

/** An analog reading (thousandths of a volt or milliampere) as text and bar fill. */
export function analogView(raw: number, current: boolean): AnalogView {
    const value = raw / 1000;
    const full = current ? 20 : 10;
    const percent = Math.min(100, Math.max(0, (value / full) * 100));
    return { text: `${value.toFixed(2)} ${current ? 'mA' : 'V'}`, percent };
}

export const ANALOG_TYPE_OPTIONS = [
    [0, '0–10 V'],
    [1, '4–20 mA'],
] as const;

/** The `io` module as the page uses it; missing or ill-typed members read as defaults. */
export interface IoSettings {
    analogInputsType: number;
    greenLed: number;
    redLed: number;
    debounce: number[];
}

export function readIoModule(raw: unknown): IoSettings {
    const io = asObject(raw);
    return {
        analogInputsType: asNumber(io.analog_inputs_type) ?? 0,
        greenLed: asNumber(io.green_led) ?? C.LED_CONFIG_OFF,
        redLed: asNumber(io.red_led) ?? C.LED_CONFIG_OFF,
        debounce: range(C.DIGITAL_INPUT_COUNT, () => true).map(
            (_, i) => asNumber(io[`debounce_input_${String(i)}`]) ?? 0,
        ),
    };
}

/** The write wrapper of module "io". */
export function ioWrapper(settings: IoSettings): { io: JsonObject } {
    const io: JsonObject = {
        analog_inputs_type: settings.analogInputsType,
        green_led: settings.greenLed,
        red_led: settings.redLed,
    };
    settings.debounce.forEach((ms, i) => {
        io[`debounce_input_${String(i)}`] = ms;
    });
    return { io };
}

/** The analog type mask from one "is a current input" flag per input. */
export function analogMask(currentInputs: readonly boolean[]): number {
    return currentInputs.reduce((mask, current, i) => (current ? mask | (1 << i) : mask), 0);
}
