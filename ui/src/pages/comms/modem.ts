/**
 * Módem tab: the cellular modem (module "modem"): use of data, SMS and GPS, network and
 * LTE bands offered by the installed module, SIM PIN and APN.
 */
import { asFlag, asNumber, asObject, asText } from '../../model/json';
import { MODEM_NETWORK_LABELS } from '../../model/labels';
import { LTE_BANDS } from '../../model/modem';
import { session } from '../../session';
import { button, el, setDisabled, setHidden, setText } from '../../shell/dom';
import { attachFieldHistory, fillOptions, recordFieldHistory } from '../../shell/ui';
import {
    card,
    checkControl,
    field,
    numberInput,
    readNumberField,
    selectedNumber,
    switchControl,
    textInput,
    type NumberBounds,
} from '../shared/controls';
import {
    bandMask,
    bandTicked,
    bandView,
    isCellular,
    modemIndicator,
    offeredNetworks,
} from './modemRules';
import { editable, formToWrite, whileEnabled } from '../shared/keptFields';
import { CommsTab, failedIndicator } from './pattern';

const PIN_BOUNDS: NumberBounds = { min: 0 };

export interface ModemForm {
    onAtStartup: boolean;
    useData: boolean;
    useSms: boolean;
    useGps: boolean;
    acceptConnections: boolean;
    network: number;
    lteBands: number;
    pin: number;
    apn: string;
    user: string;
    password: string;
}

export function readModem(raw: unknown): ModemForm {
    const m = asObject(raw);
    return {
        onAtStartup: asFlag(m.on_at_startup),
        useData: asFlag(m.use_data),
        useSms: asFlag(m.use_sms),
        useGps: asFlag(m.use_gps),
        acceptConnections: asFlag(m.accept_connections),
        network: asNumber(m.network) ?? 0,
        lteBands: asNumber(m.lte_bands) ?? 0,
        pin: asNumber(m.pin) ?? 0,
        apn: asText(m.apn) ?? '',
        user: asText(m.user) ?? '',
        password: asText(m.password) ?? '',
    };
}

const flag = (on: boolean): number => (on ? 1 : 0);

export function modemWrapper(form: ModemForm): Record<string, unknown> {
    return {
        modem: {
            on_at_startup: flag(form.onAtStartup),
            use_data: flag(form.useData),
            use_sms: flag(form.useSms),
            use_gps: flag(form.useGps),
            accept_connections: flag(form.acceptConnections),
            network: form.network,
            lte_bands: form.lteBands,
            pin: form.pin,
            apn: form.apn,
            user: form.user,
            password: form.password,
        },
    };
}

export function mount(container: HTMLElement): () => void {
    const tab = new CommsTab({
        key: 'modem',
        statusId: 'modem-status',
        indicator: { stateId: 'modem-conn-state', textId: 'modem-conn-text', label: 'Estado' },
    });
    /** The module type the page works with; forgotten outside a connected session. */
    let moduleType: number | null = tab.connected ? session.trackedModemType : null;
    /** The network the user or the device last asked for. */
    let wantedNetwork = (tab.memory.extra.network as number | undefined) ?? 0;
    /** Whether the module-dependent fields are usable (offline: all of them after a load). */
    let offlineAllEnabled = false;

    const network = el('select', { id: 'modem-network' });
    const startup = switchControl('modem-startup', 'Encender módulo al encender NodeQ');
    const accept = switchControl('modem-accept', 'Aceptar conexiones entrantes');
    const pinCheck = switchControl('modem-pin-check', 'PIN');
    const pin = numberInput('modem-pin', PIN_BOUNDS);
    pin.setAttribute('aria-label', 'PIN de la SIM');
    const gps = switchControl('modem-gps', 'Utilizar GPS');
    const sms = switchControl('modem-sms', 'Utilizar SMS');
    const data = switchControl('modem-data', 'Utilizar datos');
    const apn = textInput('modem-apn', { maxLength: 64 });
    const user = textInput('modem-user', { maxLength: 32 });
    const pass = textInput('modem-pass', { maxLength: 32, type: 'password' });
    attachFieldHistory(apn, 'modem_apn');
    attachFieldHistory(user, 'modem_user');
    const apnFields = card(
        'APN',
        field('modem-apn', 'APN', apn),
        field('modem-user', 'Usuario', user),
        field('modem-pass', 'Contraseña', pass),
    );
    apnFields.id = 'apnFields';

    const bands = LTE_BANDS.map((band) =>
        checkControl(`modem-band-${String(band)}`, `B${String(band)}`),
    );
    const note = el('p', { id: 'modem-bands-note', className: 'field-note' });
    const allButton = button(
        'Seleccionar todas',
        { id: 'btn-bands-all', className: 'small' },
        () => {
            for (const b of bands) if (!b.input.disabled) b.input.checked = true;
        },
    );
    const noneButton = button('Ninguna', { id: 'btn-bands-none', className: 'small' }, () => {
        for (const b of bands) if (!b.input.disabled) b.input.checked = false;
    });
    const bandsSection = card(
        'Bandas',
        el('div', { className: 'form-row' }, allButton, noneButton),
        note,
        el('div', { className: 'check-grid' }, ...bands.map((b) => b.node)),
    );
    bandsSection.id = 'bandsSection';

    // ----- rules ---------------------------------------------------------------------------

    const usable = (): boolean => isCellular(moduleType) || (tab.offline && offlineAllEnabled);

    const pinRule = (): void => {
        setDisabled(pin, !pinCheck.input.checked);
    };

    const apnRule = (): void => {
        const on = data.input.checked && !data.input.disabled;
        for (const input of [apn, user, pass]) setDisabled(input, !on);
    };

    const availability = (): void => {
        const on = usable();
        for (const control of [accept.input, gps.input, sms.input, data.input, network]) {
            setDisabled(control, !on);
        }
        setDisabled(allButton, !on);
        setDisabled(noneButton, !on);
        // Out of reach, the APN texts keep what the device holds (they are written back so).
        if (on) apnRule();
        else for (const input of [apn, user, pass]) setDisabled(input, true);
    };

    const networkList = (): void => {
        const offered = offeredNetworks(moduleType);
        fillOptions(
            network,
            offered.map((n) => [n, MODEM_NETWORK_LABELS.get(n) ?? String(n)] as const),
        );
        const value = String(offered.includes(wantedNetwork) ? wantedNetwork : (offered[0] ?? 0));
        if (network.value !== value) network.value = value;
    };

    const bandRule = (): void => {
        const view = bandView(moduleType, selectedNumber(network));
        setHidden(bandsSection, !view.shown);
        if (!view.shown) return;
        setText(note, view.note);
        bands.forEach((b, i) => {
            const ok = view.supported[i] === true;
            setHidden(b.node, !ok);
            setDisabled(b.input, !ok);
            if (!ok && b.input.checked) b.input.checked = false;
        });
    };

    const moduleRules = (): void => {
        availability();
        networkList();
        bandRule();
    };

    pinCheck.input.addEventListener('change', pinRule);
    data.input.addEventListener('change', apnRule);
    /** Whether the user picked a network this visit (which clears the band boxes). */
    let networkPicked = false;
    network.addEventListener('change', () => {
        networkPicked = true;
        wantedNetwork = selectedNumber(network);
        tab.memory.extra.network = wantedNetwork;
        for (const b of bands) b.input.checked = false;
        bandRule();
    });

    const fill = (form: ModemForm): void => {
        startup.input.checked = form.onAtStartup;
        data.input.checked = form.useData;
        sms.input.checked = form.useSms;
        gps.input.checked = form.useGps;
        accept.input.checked = form.acceptConnections;
        wantedNetwork = form.network;
        tab.memory.extra.network = wantedNetwork;
        networkPicked = false;
        networkList();
        bands.forEach((b, i) => {
            b.input.checked = bandTicked(form.lteBands, i);
        });
        pinCheck.input.checked = form.pin > 0;
        pin.value = form.pin > 0 ? String(form.pin) : '';
        apn.value = form.apn;
        user.value = form.user;
        pass.value = form.password;
        pinRule();
        availability();
        bandRule();
    };

    /** The boxes count while the section can be used, or after the user picked a network. */
    const bandsEditable = (): boolean => usable() && (!bandsSection.hidden || networkPicked);

    const toWrite = (): ModemForm =>
        formToWrite(tab.memory.module as ModemForm | null, {
            onAtStartup: whileEnabled(startup.input, () => startup.input.checked),
            useData: whileEnabled(data.input, () => data.input.checked),
            useSms: whileEnabled(sms.input, () => sms.input.checked),
            useGps: whileEnabled(gps.input, () => gps.input.checked),
            acceptConnections: whileEnabled(accept.input, () => accept.input.checked),
            network: whileEnabled(network, () => selectedNumber(network)),
            lteBands: {
                editable: bandsEditable(),
                shown: () => bandMask(bands.map((b) => b.input.checked && !b.input.disabled)),
            },
            pin: editable(() =>
                pinCheck.input.checked ? readNumberField(pin, 'PIN', PIN_BOUNDS) : 0,
            ),
            apn: whileEnabled(apn, () => apn.value),
            user: whileEnabled(user, () => user.value),
            password: whileEnabled(pass, () => pass.value),
        });

    const content = [
        el(
            'div',
            { className: 'cards' },
            card(
                'General',
                field('modem-network', 'Tecnología', network),
                startup.node,
                accept.node,
                el('div', { className: 'form-row' }, pinCheck.node, pin),
                gps.node,
                sms.node,
                data.node,
            ),
            apnFields,
        ),
        bandsSection,
    ];

    if (tab.memory.module !== null) fill(tab.memory.module as ModemForm);
    else moduleRules();
    pinRule();

    return tab.start(container, content, {
        load: async () => {
            void tab.refreshIndicator();
            const form = readModem(await session.getConfig('modem'));
            if (!tab.alive) return;
            tab.memory.module = form;
            if (tab.offline) offlineAllEnabled = true;
            fill(form);
        },
        save: async () => {
            const form = toWrite();
            await session.setConfig('modem', modemWrapper(form));
            tab.memory.module = form;
            recordFieldHistory('modem_apn', form.apn);
            recordFieldHistory('modem_user', form.user);
            return 'Guardado';
        },
        refreshIndicator: async () => {
            try {
                const status = await session.getStatus();
                if (!tab.alive) return;
                moduleType = session.trackedModemType;
                const view = modemIndicator(status, moduleType);
                tab.showIndicator(view.text, view.state);
                if (view.hadModem) moduleRules();
            } catch (failure: unknown) {
                if (!tab.alive) return;
                failedIndicator(tab, failure);
                moduleRules();
            }
        },
    });
}
