/**
 * Bluetooth / NTP tab: the device's Bluetooth LE name and pairing PIN (module "bt") and
 * its NTP time source (module "ntp"), with the NTP synchronisation indicator.
 */
import { DeviceConstants as C } from '../../generated/deviceConstants';
import { asFlag, asNumber, asObject, asText } from '../../model/json';
import { session } from '../../session';
import { el } from '../../shell/dom';
import type { OptionEntry } from '../../shell/ui';
import {
    card,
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
import { CommsTab } from './pattern';

export const NTP_IFACE_OPTIONS: readonly OptionEntry[] = [
    [C.IFACE_NONE, 'Deshabilitado'],
    [C.IFACE_WIFI, 'WiFi/Ethernet'],
    [C.IFACE_MODEM, 'Módem'],
    [C.IFACE_MQTT, 'Misma que MQTT'],
];
const PIN_BOUNDS: NumberBounds = { min: 0 };
const TZ_BOUNDS: NumberBounds = { min: -12, max: 14, integer: false };

export interface BtNtpForm {
    enabled: boolean;
    name: string;
    pin: string;
    iface: number;
    server: string;
    timezone: number;
}

export function readBtNtp(btRaw: unknown, ntpRaw: unknown): BtNtpForm {
    const bt = asObject(btRaw);
    const ntp = asObject(ntpRaw);
    return {
        enabled: asFlag(bt.enabled),
        name: asText(bt.name) ?? '',
        pin: String(asNumber(bt.pin) ?? 0),
        iface: asNumber(ntp.iface) ?? C.IFACE_NONE,
        server: asText(ntp.server) ?? '',
        timezone: asNumber(ntp.timezone) ?? 0,
    };
}

export function mount(container: HTMLElement): () => void {
    const tab = new CommsTab({ key: 'bt-ntp', statusId: 'bt-ntp-status' });
    const enabled = switchControl('bt-enabled', 'Habilitar Bluetooth');
    const name = textInput('bt-name', { maxLength: 32 });
    const pin = numberInput('bt-pin', PIN_BOUNDS);
    const iface = selectInput('ntp-iface', NTP_IFACE_OPTIONS);
    const server = textInput('ntp-server', { maxLength: 64 });
    const tz = numberInput('ntp-tz', TZ_BOUNDS);
    const ntpIndicator = tab.addIndicator({
        stateId: 'ntp-conn-state',
        textId: 'ntp-conn-text',
        label: 'Estado',
    });

    const btRule = (): void => {
        name.disabled = !enabled.input.checked;
        pin.disabled = !enabled.input.checked;
    };
    enabled.input.addEventListener('change', btRule);

    const fill = (form: BtNtpForm): void => {
        enabled.input.checked = form.enabled;
        name.value = form.name;
        pin.value = form.pin;
        if (!selectValue(iface, form.iface)) iface.value = String(C.IFACE_NONE);
        server.value = form.server;
        tz.value = String(form.timezone);
        btRule();
    };

    const refreshNtp = async (): Promise<void> => {
        if (selectedNumber(iface) === C.IFACE_NONE) {
            tab.showIndicator('Deshabilitado', 'disconnected');
            return;
        }
        try {
            const status = asObject(await session.getStatus());
            if (!tab.alive) return;
            const synced = asObject(status.time).synced === true;
            tab.showIndicator(
                synced ? 'Sincronizado' : 'Sincronizando…',
                synced ? 'connected' : 'connecting',
            );
        } catch {
            // The indicator stays as it was.
        }
    };
    iface.addEventListener('change', () => {
        if (tab.connected) void refreshNtp();
    });

    const readBoth = async (): Promise<BtNtpForm> => {
        const [bt, ntp] = await Promise.all([session.getConfig('bt'), session.getConfig('ntp')]);
        return readBtNtp(bt, ntp);
    };

    const content = [
        el(
            'div',
            { className: 'cards' },
            card(
                'Bluetooth',
                enabled.node,
                field('bt-name', 'Nombre', name),
                field('bt-pin', 'PIN', pin),
            ),
            card(
                'NTP',
                ntpIndicator,
                field('ntp-iface', 'Interfaz NTP', iface),
                field('ntp-server', 'Servidor', server),
                field('ntp-tz', 'Huso (UTC offset h)', tz),
            ),
        ),
    ];
    if (tab.memory.module !== null) fill(tab.memory.module as BtNtpForm);
    else btRule();

    return tab.start(container, content, {
        load: async () => {
            const form = await readBoth();
            if (!tab.alive) return;
            tab.memory.module = form;
            fill(form);
            await tab.refreshIndicator();
        },
        save: async () => {
            const read = tab.memory.module as BtNtpForm | null;
            const bt = formToWrite(
                read === null ? null : { name: read.name, pin: Number(read.pin) },
                {
                    name: whileEnabled(name, () => name.value),
                    pin: whileEnabled(pin, () => readNumberField(pin, 'PIN', PIN_BOUNDS)),
                },
            );
            const timezone = readNumberField(tz, 'Huso (UTC offset h)', TZ_BOUNDS);
            await session.setConfig('bt', {
                bluetooth: { enabled: enabled.input.checked ? 1 : 0, name: bt.name, pin: bt.pin },
            });
            await session.setConfig('ntp', {
                ntp: { iface: selectedNumber(iface), server: server.value, timezone },
            });
            try {
                const form = await readBoth();
                if (tab.alive) {
                    tab.memory.module = form;
                    fill(form);
                }
            } catch {
                // Written; the values typed stay on the page.
            }
            return 'Guardado';
        },
        refreshIndicator: refreshNtp,
    });
}
