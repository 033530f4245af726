/**
 * LoRa tab: the LoRaWAN radio (module "lora"): band and sub-bands, activation, class, data
 * rate, power and the network keys, usable only when the device has a LoRa module.
 */
import { DeviceConstants as C } from '../../generated/deviceConstants';
import { asFlag, asNumber, asObject, asText, isJsonObject } from '../../model/json';
import { LORA_STATUS_LABELS, labelOr } from '../../model/labels';
import { isLoraModemType } from '../../model/modem';
import { loraStateClass } from '../../model/states';
import { session } from '../../session';
import { el } from '../../shell/dom';
import type { OptionEntry } from '../../shell/ui';
import {
    card,
    checkControl,
    field,
    numberInput,
    readNumberField,
    selectInput,
    selectValue,
    selectedNumber,
    switchControl,
    textInput,
    type NumberBounds,
} from '../shared/controls';
import { formToWrite, whileEnabled } from '../shared/keptFields';
import { CommsTab, type IndicatorView } from './pattern';

/** The bands the radio is offered for; a stored band outside them shows the first. */
export const LORA_BAND_OPTIONS: readonly OptionEntry[] = [
    [C.LORA_BAND_US915, 'US915'],
    [C.LORA_BAND_AU915, 'AU915'],
];
export const LORA_ACTIVATION_OPTIONS: readonly OptionEntry[] = [
    [C.LORA_MODE_ABP, 'ABP'],
    [C.LORA_MODE_OTAA, 'OTAA'],
];
export const LORA_CLASS_OPTIONS: readonly OptionEntry[] = [
    [C.LORA_CLASS_A, 'Clase A'],
    [C.LORA_CLASS_C, 'Clase C'],
];
export const LORA_DATARATE_OPTIONS: readonly OptionEntry[] = [0, 1, 2, 3, 4].map(
    (dr) => [dr, `DR${String(dr)}`] as const,
);
export const SUBBAND_COUNT = 8;

export const DEVEUI_DETECTING = 'Detectando…';
export const DEVEUI_NOTE = 'disponible tras encender el módulo';

const TXPOWER_BOUNDS: NumberBounds = { min: 0 };

export interface LoraForm {
    onAtStartup: boolean;
    band: number;
    loraClass: number;
    activation: number;
    datarate: number;
    txpower: number;
    adr: boolean;
    confirm: boolean;
    mask: number;
    appeui: string;
    appkey: string;
    devaddr: string;
    nwkskey: string;
    appskey: string;
}

export function readLora(raw: unknown): LoraForm {
    const m = asObject(raw);
    return {
        onAtStartup: asFlag(m.on_at_startup),
        band: asNumber(m.band) ?? C.LORA_BAND_US915,
        loraClass: asNumber(m.class) ?? C.LORA_CLASS_A,
        activation: asNumber(m.activation) ?? C.LORA_MODE_ABP,
        datarate: asNumber(m.datarate) ?? 0,
        txpower: asNumber(m.txpower) ?? 0,
        adr: asFlag(m.adr),
        confirm: asFlag(m.confirm),
        mask: asNumber(m.mask) ?? 0,
        appeui: asText(m.appeui) ?? '',
        appkey: asText(m.appkey) ?? '',
        devaddr: asText(m.devaddr) ?? '',
        nwkskey: asText(m.nwkskey) ?? '',
        appskey: asText(m.appskey) ?? '',
    };
}

const flag = (on: boolean): number => (on ? 1 : 0);

export function loraWrapper(form: LoraForm): Record<string, unknown> {
    return {
        lora: {
            on_at_startup: flag(form.onAtStartup),
            band: form.band,
            class: form.loraClass,
            activation: form.activation,
            datarate: form.datarate,
            txpower: form.txpower,
            adr: flag(form.adr),
            confirm: flag(form.confirm),
            mask: form.mask,
            appeui: form.appeui,
            appkey: form.appkey,
            devaddr: form.devaddr,
            nwkskey: form.nwkskey,
            appskey: form.appskey,
        },
    };
}

/** The `mask` for ticked sub-bands: bit i for sub-band i+1. */
export function subbandMask(ticked: readonly boolean[]): number {
    return ticked.reduce((mask, on, i) => (on ? mask | (1 << i) : mask), 0);
}

export function subbandTicked(mask: number, index: number): boolean {
    return ((mask >> index) & 1) === 1;
}

/** What the LoRa tab remembers of the radio between refreshes. */
export interface LoraSeen {
    status: number | null;
    deveui: string | null;
}

export interface LoraIndicator extends IndicatorView {
    /** Whether a LoRa module is present; null when the record leaves it as it was. */
    available: boolean | null;
    /** Whether the record was about a LoRa module (its DevEUI is then shown). */
    lora: boolean;
    seen: LoraSeen;
}

/** The indicator for a status record, given the page's module type and what it saw before. */
export function loraIndicator(
    status: unknown,
    moduleType: number | null,
    before: LoraSeen,
): LoraIndicator {
    const record = asObject(status);
    if (!isJsonObject(record.info_modem)) {
        return {
            text: 'Módulo WAN no disponible',
            state: 'connecting',
            available: null,
            lora: false,
            seen: before,
        };
    }
    const info = record.info_modem;
    const reported = asNumber(info.module_type);
    if (!isLoraModemType(reported) && !isLoraModemType(moduleType)) {
        return {
            text: reported === C.MODEM_DEVICE_EMPTY ? 'Sin módulo WAN' : 'Módulo WAN no es LoRa',
            state: 'disconnected',
            available: false,
            lora: false,
            seen: { ...before, status: null },
        };
    }
    const deveui = asText(info.deveui);
    const seen: LoraSeen = {
        status: asNumber(info.status) ?? before.status,
        deveui: deveui !== null && deveui !== '' ? deveui : before.deveui,
    };
    const available = isLoraModemType(moduleType);
    if (seen.status === null) {
        return {
            text: 'Detectando módulo LoRa…',
            state: 'connecting',
            available,
            lora: true,
            seen,
        };
    }
    return {
        text: labelOr(LORA_STATUS_LABELS, seen.status, (c) => `Estado ${c}`),
        state: loraStateClass(seen.status),
        available,
        lora: true,
        seen,
    };
}

export function mount(container: HTMLElement): () => void {
    const tab = new CommsTab({
        key: 'lora',
        statusId: 'lora-status',
        indicator: { stateId: 'lora-conn-state', textId: 'lora-conn-text', label: 'Estado' },
    });
    let moduleType: number | null = tab.connected ? session.trackedModemType : null;
    let seen: LoraSeen = {
        status: (tab.memory.extra.loraStatus as number | null | undefined) ?? null,
        deveui: (tab.memory.extra.deveui as string | null | undefined) ?? null,
    };
    let available = tab.offline || isLoraModemType(moduleType);

    const startup = switchControl('lora-startup', 'Encender módulo al encender NodeQ');
    const band = selectInput('lora-band', LORA_BAND_OPTIONS);
    const subbands = Array.from({ length: SUBBAND_COUNT }, (_, i) =>
        checkControl(`lora-subband-${String(i + 1)}`, String(i + 1)),
    );
    const activation = selectInput('lora-activation', LORA_ACTIVATION_OPTIONS);
    const loraClass = selectInput('lora-class', LORA_CLASS_OPTIONS);
    const datarate = selectInput('lora-dr', LORA_DATARATE_OPTIONS);
    const adr = checkControl('lora-adr', 'ADR');
    const txpower = numberInput('lora-txpower', TXPOWER_BOUNDS);
    const confirm = checkControl('lora-confirm', 'Confirmación');
    const deveui = textInput('lora-deveui', { placeholder: '—' });
    deveui.readOnly = true;
    const deveuiNote = el('p', { id: 'lora-deveui-note', className: 'field-note' });
    const appeui = textInput('lora-appeui', { maxLength: 32 });
    const appkey = textInput('lora-appkey', { maxLength: 64 });
    const devaddr = textInput('lora-devaddr', { maxLength: 16 });
    const nwkskey = textInput('lora-nwkskey', { maxLength: 64 });
    const appskey = textInput('lora-appskey', { maxLength: 64 });
    const credentials = [appeui, appkey, devaddr, nwkskey, appskey];

    const activationRule = (): void => {
        const otaa = selectedNumber(activation) === C.LORA_MODE_OTAA;
        appeui.disabled = !otaa;
        appkey.disabled = !otaa;
        devaddr.disabled = otaa;
        nwkskey.disabled = otaa;
        appskey.disabled = otaa;
    };

    const availability = (): void => {
        const controls = [
            band,
            activation,
            loraClass,
            datarate,
            adr.input,
            txpower,
            confirm.input,
            ...subbands.map((s) => s.input),
        ];
        for (const control of controls) control.disabled = !available;
        // Without a radio the keys stay as the device gave them (and are written back so).
        if (available) activationRule();
        else for (const input of credentials) input.disabled = true;
    };

    const showDevEui = (): void => {
        if (seen.deveui !== null) {
            deveui.value = seen.deveui;
            deveui.placeholder = '—';
            deveuiNote.textContent = '';
        } else {
            deveui.value = '';
            deveui.placeholder = tab.connected ? DEVEUI_DETECTING : '—';
            deveuiNote.textContent = tab.connected ? DEVEUI_NOTE : '';
        }
    };

    activation.addEventListener('change', () => {
        if (available) activationRule();
    });

    const fill = (form: LoraForm): void => {
        startup.input.checked = form.onAtStartup;
        selectValue(band, form.band);
        selectValue(loraClass, form.loraClass);
        selectValue(activation, form.activation);
        selectValue(datarate, form.datarate);
        txpower.value = String(form.txpower);
        adr.input.checked = form.adr;
        confirm.input.checked = form.confirm;
        subbands.forEach((s, i) => {
            s.input.checked = subbandTicked(form.mask, i);
        });
        appeui.value = form.appeui;
        appkey.value = form.appkey;
        devaddr.value = form.devaddr;
        nwkskey.value = form.nwkskey;
        appskey.value = form.appskey;
        availability();
    };

    const toWrite = (): LoraForm =>
        formToWrite(tab.memory.module as LoraForm | null, {
            onAtStartup: whileEnabled(startup.input, () => startup.input.checked),
            band: whileEnabled(band, () => selectedNumber(band)),
            loraClass: whileEnabled(loraClass, () => selectedNumber(loraClass)),
            activation: whileEnabled(activation, () => selectedNumber(activation)),
            datarate: whileEnabled(datarate, () => selectedNumber(datarate)),
            txpower: whileEnabled(txpower, () =>
                readNumberField(txpower, 'Potencia TX', TXPOWER_BOUNDS),
            ),
            adr: whileEnabled(adr.input, () => adr.input.checked),
            confirm: whileEnabled(confirm.input, () => confirm.input.checked),
            mask: {
                editable: subbands.some((s) => !s.input.disabled),
                shown: () => subbandMask(subbands.map((s) => s.input.checked)),
            },
            appeui: whileEnabled(appeui, () => appeui.value),
            appkey: whileEnabled(appkey, () => appkey.value),
            devaddr: whileEnabled(devaddr, () => devaddr.value),
            nwkskey: whileEnabled(nwkskey, () => nwkskey.value),
            appskey: whileEnabled(appskey, () => appskey.value),
        });

    const content = [
        el(
            'div',
            { className: 'cards' },
            card(
                'General',
                startup.node,
                field('lora-band', 'Banda', band),
                el(
                    'div',
                    { className: 'field' },
                    el('label', { text: 'Subbandas' }),
                    el('div', { className: 'check-grid' }, ...subbands.map((s) => s.node)),
                ),
                field('lora-activation', 'Modo activación', activation),
                field('lora-class', 'Clase', loraClass),
                el(
                    'div',
                    { className: 'form-row' },
                    field('lora-dr', 'Data Rate', datarate),
                    adr.node,
                ),
                el(
                    'div',
                    { className: 'form-row' },
                    field('lora-txpower', 'Potencia TX', txpower),
                    confirm.node,
                ),
            ),
            card(
                'Credenciales',
                field('lora-deveui', 'DevEUI', deveui),
                deveuiNote,
                field('lora-appeui', 'AppEUI', appeui),
                field('lora-appkey', 'AppKEY', appkey),
                field('lora-devaddr', 'DevADDR', devaddr),
                field('lora-nwkskey', 'NwksKEY', nwkskey),
                field('lora-appskey', 'AppsKEY', appskey),
            ),
        ),
    ];

    if (tab.memory.module !== null) fill(tab.memory.module as LoraForm);
    else availability();
    if (seen.deveui !== null) showDevEui();

    return tab.start(container, content, {
        load: async () => {
            void tab.refreshIndicator();
            const form = readLora(await session.getConfig('lora'));
            if (!tab.alive) return;
            tab.memory.module = form;
            fill(form);
        },
        save: async () => {
            const form = toWrite();
            await session.setConfig('lora', loraWrapper(form));
            tab.memory.module = form;
            return 'Guardado';
        },
        refreshIndicator: async () => {
            let status: unknown;
            try {
                status = await session.getStatus();
            } catch {
                return; // A failed read changes nothing.
            }
            if (!tab.alive) return;
            moduleType = session.trackedModemType;
            const view = loraIndicator(status, moduleType, seen);
            seen = view.seen;
            tab.memory.extra.loraStatus = seen.status;
            tab.memory.extra.deveui = seen.deveui;
            tab.showIndicator(view.text, view.state);
            if (view.lora) showDevEui();
            if (view.available === null) return;
            available = view.available;
            availability();
        },
    });
}
