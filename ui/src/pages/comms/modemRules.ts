/**
 * The Módem tab's rules: which networks a module offers, which LTE bands show for a
 * module and network, and the indicator read from a status record.
 */
import { DeviceConstants as C } from '../../generated/deviceConstants';
import { asNumber, asObject, isJsonObject } from '../../model/json';
import {
    MODEM_NETWORK_LABELS,
    MODEM_STATUS_LABELS,
    WAN_MODULE_LABELS,
    labelOr,
} from '../../model/labels';
import {
    CELLULAR_MODEM_TYPES,
    LTE_BANDS,
    isLoraModemType,
    networksOf,
    unsupportedBandPositions,
} from '../../model/modem';
import { modemStateClass } from '../../model/states';
import type { IndicatorView } from './pattern';

/** Every network, in the order of the option list. */
export const ALL_NETWORKS: readonly number[] = [...MODEM_NETWORK_LABELS.keys()].sort(
    (a, b) => a - b,
);

export function isCellular(moduleType: number | null): boolean {
    return moduleType !== null && CELLULAR_MODEM_TYPES.has(moduleType);
}

/** The networks offered for a module type, in option-list order. */
export function offeredNetworks(moduleType: number | null): readonly number[] {
    const supported = networksOf(moduleType);
    return supported === undefined
        ? ALL_NETWORKS
        : ALL_NETWORKS.filter((n) => supported.includes(n));
}

export interface BandView {
    /** Whether the band section is shown at all. */
    shown: boolean;
    note: string;
    /** One flag per band-list position: offered (shown and enabled). */
    supported: boolean[];
}

/** The band section for a module and network. */
export function bandView(moduleType: number | null, network: number): BandView {
    const shown =
        isCellular(moduleType) &&
        network !== C.MODEM_NETWORK_GSM &&
        network !== C.MODEM_NETWORK_WCDMA;
    const missing = unsupportedBandPositions(moduleType, network);
    const supported = LTE_BANDS.map((_, i) => !missing?.includes(i));
    const count = supported.filter(Boolean).length;
    const note =
        missing === undefined
            ? ''
            : `${labelOr(MODEM_NETWORK_LABELS, network, (c) => c)} · ${String(count)} bandas admitidas`;
    return { shown, note, supported };
}

/** The `lte_bands` mask from one ticked-and-enabled flag per position. */
export function bandMask(ticked: readonly boolean[]): number {
    // Up to 23 positions: arithmetic instead of 32-bit shifts keeps every mask positive.
    return ticked.reduce((mask, on, i) => (on ? mask + 2 ** i : mask), 0);
}

export function bandTicked(mask: number, position: number): boolean {
    return Math.floor(mask / 2 ** position) % 2 === 1;
}

export interface ModemIndicator extends IndicatorView {
    /** False when the record had no `info_modem`: nothing else on the page changes. */
    hadModem: boolean;
}

function knownModuleLabel(type: number | null): string | null {
    return type !== null && CELLULAR_MODEM_TYPES.has(type)
        ? (WAN_MODULE_LABELS.get(type) ?? null)
        : null;
}

/** The indicator for a status record, given the page's module type. */
export function modemIndicator(status: unknown, moduleType: number | null): ModemIndicator {
    const record = asObject(status);
    if (!isJsonObject(record.info_modem)) {
        return { text: 'Módulo WAN no disponible', state: 'connecting', hadModem: false };
    }
    const info = record.info_modem;
    const reported = asNumber(info.module_type);
    if (isLoraModemType(reported) || isLoraModemType(moduleType)) {
        return {
            text: 'Módulo instalado no es módem celular',
            state: 'disconnected',
            hadModem: true,
        };
    }
    if (reported === C.MODEM_DEVICE_EMPTY) {
        return { text: 'Sin módulo WAN', state: 'disconnected', hadModem: true };
    }
    const label = knownModuleLabel(reported) ?? knownModuleLabel(moduleType);
    const code = asNumber(info.status);
    if (code !== null) {
        const statusText = labelOr(MODEM_STATUS_LABELS, code, (c) => `Estado ${c}`);
        return {
            text: label === null ? statusText : `${label} · ${statusText}`,
            state: modemStateClass(code),
            hadModem: true,
        };
    }
    return {
        text: label === null ? 'Detectando módulo WAN…' : `${label} · Reconectando…`,
        state: 'connecting',
        hadModem: true,
    };
}
