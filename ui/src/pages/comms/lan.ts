/**
 * LAN tab: Wi-Fi access point, Wi-Fi station and Ethernet (module "wifi").
 */
import { asFlag, asNumber, asObject, asText } from '../../model/json';
import { WIFI_STATUS_LABELS, labelOr } from '../../model/labels';
import { wifiStateClass } from '../../model/states';
import { session } from '../../session';
import { el } from '../../shell/dom';
import { attachFieldHistory, recordFieldHistory } from '../../shell/ui';
import {
    card,
    checkControl,
    field,
    revealButton,
    switchControl,
    textInput,
} from '../shared/controls';
import { editable, formToWrite, whileEnabled } from '../shared/keptFields';
import { CommsTab, failedIndicator, type IndicatorView } from './pattern';

export const LAN_APPLIED = 'Cambios aplicados. Si modificó el AP reconéctese a la red.';

export interface WifiForm {
    ap: { enabled: boolean; ssid: string; password: string; hide: boolean };
    sta: {
        enabled: boolean;
        ethernet: boolean;
        ssid: string;
        password: string;
        staticIp: boolean;
        ip: string;
        subnet: string;
        gateway: string;
    };
}

/** Module "wifi" as the tab shows it; missing members read as off or empty. */
export function readWifi(raw: unknown): WifiForm {
    const module = asObject(raw);
    const ap = asObject(module.wifi_ap);
    const sta = asObject(module.wifi_sta);
    return {
        ap: {
            enabled: asFlag(ap.enabled),
            ssid: asText(ap.ssid) ?? '',
            password: asText(ap.password) ?? '',
            hide: asFlag(ap.hide_ssid),
        },
        sta: {
            enabled: asFlag(sta.enabled),
            ethernet: asFlag(sta.ethernet),
            ssid: asText(sta.ssid) ?? '',
            password: asText(sta.password) ?? '',
            staticIp: asFlag(sta.use_static_ip),
            ip: asText(sta.ip) ?? '',
            subnet: asText(sta.subnet) ?? '',
            gateway: asText(sta.gateway) ?? '',
        },
    };
}

const flag = (on: boolean): number => (on ? 1 : 0);

export function wifiWrapper(form: WifiForm): Record<string, unknown> {
    return {
        wifi_ap: {
            enabled: flag(form.ap.enabled),
            ssid: form.ap.ssid,
            password: form.ap.password,
            hide_ssid: flag(form.ap.hide),
        },
        wifi_sta: {
            enabled: flag(form.sta.enabled),
            ethernet: flag(form.sta.ethernet),
            ssid: form.sta.ssid,
            password: form.sta.password,
            use_static_ip: flag(form.sta.staticIp),
            ip: form.sta.ip,
            subnet: form.sta.subnet,
            gateway: form.sta.gateway,
        },
    };
}

/** The LAN indicator from a status record. */
export function lanIndicator(status: unknown): IndicatorView {
    const code = asNumber(asObject(asObject(status).info_sta).status) ?? 0;
    return {
        text: labelOr(WIFI_STATUS_LABELS, code, (c) => `Estado ${c}`),
        state: wifiStateClass(code),
    };
}

export function mount(container: HTMLElement): () => void {
    const tab = new CommsTab({
        key: 'lan',
        statusId: 'wifi-status',
        indicator: {
            stateId: 'wifi-conn-state',
            textId: 'wifi-conn-text',
            label: 'Estado WiFi / Ethernet',
        },
    });

    const apEnabled = switchControl('ap-enabled', 'Habilitar AP');
    const apSsid = textInput('ap-ssid', { maxLength: 32, placeholder: 'NodeQ' });
    const apHide = checkControl('ap-hide', 'Ocultar');
    const apPassword = textInput('ap-password', { maxLength: 32, type: 'password' });
    const apReveal = revealButton(apPassword);

    const staEnabled = switchControl('sta-enabled', 'Station WiFi');
    const staEth = switchControl('sta-eth', 'Ethernet');
    const staSsid = textInput('sta-ssid', { maxLength: 32, placeholder: 'SSID de red' });
    const staPassword = textInput('sta-password', { maxLength: 32, type: 'password' });
    const staReveal = revealButton(staPassword);
    const staStatic = switchControl('sta-static', 'IP fija');
    const staIp = textInput('sta-ip', { placeholder: '192.168.1.50' });
    const staSubnet = textInput('sta-subnet', { placeholder: '255.255.255.0' });
    const staGw = textInput('sta-gw', { placeholder: '192.168.1.1' });
    const fixedIp = el(
        'div',
        { id: 'fixedIpFields', className: 'field-group' },
        field('sta-ip', 'Dirección IP', staIp),
        field('sta-subnet', 'Subred', staSubnet),
        field('sta-gw', 'Gateway', staGw),
    );
    attachFieldHistory(staSsid, 'wifi_sta_ssid');
    attachFieldHistory(apSsid, 'wifi_ap_ssid');

    const applyRules = (): void => {
        const ap = apEnabled.input.checked;
        apSsid.disabled = !ap;
        apPassword.disabled = !ap;
        apHide.input.disabled = !ap;
        apReveal.disabled = !ap;
        const sta = staEnabled.input.checked;
        staSsid.disabled = !sta;
        staPassword.disabled = !sta;
        staReveal.disabled = !sta;
        const wired = sta || staEth.input.checked;
        staStatic.input.disabled = !wired;
        fixedIp.hidden = !(wired && staStatic.input.checked);
    };
    apEnabled.input.addEventListener('change', applyRules);
    staStatic.input.addEventListener('change', applyRules);
    staEnabled.input.addEventListener('change', () => {
        if (staEnabled.input.checked) staEth.input.checked = false;
        applyRules();
    });
    staEth.input.addEventListener('change', () => {
        if (staEth.input.checked) staEnabled.input.checked = false;
        applyRules();
    });

    const fill = (form: WifiForm): void => {
        apEnabled.input.checked = form.ap.enabled;
        apSsid.value = form.ap.ssid;
        apPassword.value = form.ap.password;
        apHide.input.checked = form.ap.hide;
        staEnabled.input.checked = form.sta.enabled;
        staEth.input.checked = form.sta.ethernet;
        staSsid.value = form.sta.ssid;
        staPassword.value = form.sta.password;
        staStatic.input.checked = form.sta.staticIp;
        staIp.value = form.sta.ip;
        staSubnet.value = form.sta.subnet;
        staGw.value = form.sta.gateway;
        applyRules();
    };

    const toWrite = (): WifiForm => {
        const read = tab.memory.module as WifiForm | null;
        return {
            ap: formToWrite(read?.ap ?? null, {
                enabled: editable(() => apEnabled.input.checked),
                ssid: whileEnabled(apSsid, () => apSsid.value),
                password: whileEnabled(apPassword, () => apPassword.value),
                hide: whileEnabled(apHide.input, () => apHide.input.checked),
            }),
            sta: formToWrite(read?.sta ?? null, {
                enabled: editable(() => staEnabled.input.checked),
                ethernet: editable(() => staEth.input.checked),
                ssid: whileEnabled(staSsid, () => staSsid.value),
                password: whileEnabled(staPassword, () => staPassword.value),
                staticIp: whileEnabled(staStatic.input, () => staStatic.input.checked),
                ip: { editable: !fixedIp.hidden, shown: () => staIp.value },
                subnet: { editable: !fixedIp.hidden, shown: () => staSubnet.value },
                gateway: { editable: !fixedIp.hidden, shown: () => staGw.value },
            }),
        };
    };

    const readAndFill = async (): Promise<void> => {
        const form = readWifi(await session.getConfig('wifi'));
        if (!tab.alive) return;
        tab.memory.module = form;
        fill(form);
    };

    const content = [
        el(
            'div',
            { className: 'cards' },
            card(
                'Access Point',
                apEnabled.node,
                el(
                    'div',
                    { className: 'field-pair wide-narrow' },
                    field('ap-ssid', 'SSID AP', apSsid),
                    el('div', { className: 'field field-check' }, apHide.node),
                ),
                field('ap-password', 'Contraseña AP', apPassword, apReveal),
            ),
            card(
                'Interfaz de Red WiFi',
                el('div', { className: 'form-row' }, staEnabled.node, staEth.node),
                field('sta-ssid', 'SSID', staSsid),
                field('sta-password', 'Contraseña', staPassword, staReveal),
                staStatic.node,
                fixedIp,
            ),
        ),
    ];

    if (tab.memory.module !== null) fill(tab.memory.module as WifiForm);
    else applyRules();

    return tab.start(container, content, {
        load: async () => {
            void tab.refreshIndicator();
            await readAndFill();
        },
        save: async () => {
            const form = toWrite();
            await session.setConfig('wifi', wifiWrapper(form));
            recordFieldHistory('wifi_sta_ssid', form.sta.ssid);
            recordFieldHistory('wifi_ap_ssid', form.ap.ssid);
            tab.memory.module = form;
            try {
                await readAndFill();
            } catch {
                // The device may have moved to another network: the write went through.
                return LAN_APPLIED;
            }
            return 'Guardado';
        },
        refreshIndicator: async () => {
            try {
                const status = await session.getStatus();
                if (!tab.alive) return;
                const view = lanIndicator(status);
                tab.showIndicator(view.text, view.state);
            } catch (failure: unknown) {
                if (tab.alive) failedIndicator(tab, failure);
            }
        },
    });
}
