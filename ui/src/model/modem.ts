/**
 * WAN modules: which types are known, which networks each cellular module
 * supports, and the LTE bands with the positions each module/network pair lacks.
 */
import { DeviceConstants as C } from '../generated/deviceConstants';

/** Module types that name a definite module (not "still detecting" or "not reported"). */
export const KNOWN_MODEM_TYPES: ReadonlySet<number> = new Set([
    C.MODEM_DEVICE_BG96,
    C.MODEM_DEVICE_BG95_M3,
    C.MODEM_DEVICE_EG91,
    C.MODEM_DEVICE_EG915U,
    C.MODEM_DEVICE_RAK,
    C.MODEM_DEVICE_EMPTY,
]);

export function isKnownModemType(type: unknown): type is number {
    return typeof type === 'number' && KNOWN_MODEM_TYPES.has(type);
}

/** Cellular modules with a definite model. */
export const CELLULAR_MODEM_TYPES: ReadonlySet<number> = new Set([
    C.MODEM_DEVICE_BG96,
    C.MODEM_DEVICE_BG95_M3,
    C.MODEM_DEVICE_EG91,
    C.MODEM_DEVICE_EG915U,
]);

/** LoRa radio, detected or still being detected. */
export function isLoraModemType(type: unknown): boolean {
    return type === C.MODEM_DEVICE_RAK || type === C.MODEM_DEVICE_LORA_UNKNOWN;
}

/** Cellular modem, detected or still being detected. */
export function isCellularModemType(type: unknown): boolean {
    return (
        typeof type === 'number' &&
        (CELLULAR_MODEM_TYPES.has(type) || type === C.MODEM_DEVICE_CELULAR_UNKNOWN)
    );
}

const NETWORKS: ReadonlyMap<number, readonly number[]> = new Map([
    [C.MODEM_DEVICE_BG96, [C.MODEM_NETWORK_GSM, C.MODEM_NETWORK_CAT_M1, C.MODEM_NETWORK_CAT_NB1]],
    [
        C.MODEM_DEVICE_BG95_M3,
        [C.MODEM_NETWORK_GSM, C.MODEM_NETWORK_CAT_M1, C.MODEM_NETWORK_CAT_NB1],
    ],
    [C.MODEM_DEVICE_EG91, [C.MODEM_NETWORK_GSM, C.MODEM_NETWORK_WCDMA, C.MODEM_NETWORK_LTE]],
    [C.MODEM_DEVICE_EG915U, [C.MODEM_NETWORK_GSM, C.MODEM_NETWORK_LTE]],
]);

/** The networks a module supports, in display order; undefined for a type without a list. */
export function networksOf(moduleType: unknown): readonly number[] | undefined {
    return typeof moduleType === 'number' ? NETWORKS.get(moduleType) : undefined;
}

/** The LTE bands; position i is bit i of the modem's `lte_bands`. */
export const LTE_BANDS: readonly number[] = [
    1, 2, 3, 4, 5, 7, 8, 12, 13, 18, 19, 20, 25, 26, 27, 28, 31, 39, 66, 71, 72, 73, 85,
];

const EG91_LTE_MISSING = [12, 13, 18, 19, 20, 25, 26, 27, 31, 39, 71, 72, 73, 85];

/** Bands (by number) that a module does not support on a network. */
const MISSING_BANDS: readonly (readonly [number, number, readonly number[]])[] = [
    [C.MODEM_DEVICE_BG95_M3, C.MODEM_NETWORK_CAT_M1, [7, 39, 71]],
    [C.MODEM_DEVICE_BG95_M3, C.MODEM_NETWORK_CAT_NB1, [7, 26, 27, 39]],
    [C.MODEM_DEVICE_BG96, C.MODEM_NETWORK_CAT_M1, [7, 25, 27, 31, 66, 71, 72, 73, 85]],
    [C.MODEM_DEVICE_BG96, C.MODEM_NETWORK_CAT_NB1, [7, 25, 27, 31, 39, 66, 71, 72, 73, 85]],
    [C.MODEM_DEVICE_EG91, C.MODEM_NETWORK_LTE, EG91_LTE_MISSING],
    [C.MODEM_DEVICE_EG915U, C.MODEM_NETWORK_LTE, [1, ...EG91_LTE_MISSING]],
];

/**
 * The band-list positions a module does not support on a network, ascending; undefined
 * when the pair has no restriction list (GSM, WCDMA, or a module without a list).
 */
export function unsupportedBandPositions(
    moduleType: unknown,
    network: unknown,
): readonly number[] | undefined {
    const row = MISSING_BANDS.find(([m, n]) => m === moduleType && n === network);
    if (row === undefined) {
        return undefined;
    }
    return row[2].map((band) => LTE_BANDS.indexOf(band)).sort((a, b) => a - b);
}
