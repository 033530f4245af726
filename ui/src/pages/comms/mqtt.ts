/**
 * MQTT tab: the device's own MQTT client (module "mqtt", its certificate read apart through
 * "mqtt_cert"): interface, payload format, broker, credentials, topics, watchdog and the TLS
 * certificate, with the ThingsBoard topic preset and the Cloudlane broker preset.
 */
import { DeviceConstants as C } from '../../generated/deviceConstants';
import { asNumber, asObject, asText } from '../../model/json';
import { MQTT_STATUS_LABELS, labelOr } from '../../model/labels';
import { CLOUDLANE_CA_CERTIFICATE, CLOUDLANE_MQTT_URI } from '../../model/settings';
import { mqttStateClass } from '../../model/states';
import { session } from '../../session';
import { button, el } from '../../shell/dom';
import type { OptionEntry } from '../../shell/ui';
import { attachFieldHistory, recordFieldHistory } from '../../shell/ui';
import {
    card,
    field,
    FieldError,
    numberInput,
    readNumberField,
    selectInput,
    selectValue,
    selectedNumber,
    textInput,
    type NumberBounds,
} from '../shared/controls';
import { editable, formToWrite, whileEnabled } from '../shared/keptFields';
import { CommsTab, failedIndicator, type IndicatorView } from './pattern';

export const MQTT_IFACE_OPTIONS: readonly OptionEntry[] = [
    [C.IFACE_NONE, 'Deshabilitado'],
    [C.IFACE_WIFI, 'WiFi/Ethernet'],
    [C.IFACE_MODEM, 'Módem'],
];

export const MQTT_FORMAT_OPTIONS: readonly OptionEntry[] = [
    [C.MQTT_FORMAT_JSON, 'JSON'],
    [C.MQTT_FORMAT_ULTRALIGHT, 'Ultralight 2.0'],
    [C.MQTT_FORMAT_THINGSBOARD, 'ThingsBoard'],
    [C.MQTT_FORMAT_IMPACT, 'Impact'],
    [C.MQTT_FORMAT_PREDIX, 'Predix'],
];

/** The topics a ThingsBoard server uses for a device. */
export const THINGSBOARD_TOPICS = {
    telemetry: 'v1/devices/me/telemetry',
    attribute: 'v1/devices/me/attributes',
    rpc: 'v1/devices/me/rpc/request/+',
} as const;

/** The watchdog given when ThingsBoard is chosen while the watchdog reads 0, in minutes. */
export const THINGSBOARD_WATCHDOG_MIN = 10;

/**
 * The largest certificate the device keeps, in bytes: its certificate area holds
 * SIZE_MQTT_CERTIFICATE registers of two bytes, one of which ends the text.
 */
export const CERTIFICATE_MAX_BYTES = 2 * C.SIZE_MQTT_CERTIFICATE - 1;

export const CERTIFICATE_NOT_TEXT = 'El archivo no es un certificado en texto (PEM); no se cargó.';

const WATCHDOG_BOUNDS: NumberBounds = { min: 0 };

export interface MqttForm {
    iface: number;
    format: number;
    uri: string;
    clientId: string;
    user: string;
    password: string;
    watchdog: number;
    telemetryTopic: string;
    attributeTopic: string;
    rpcTopic: string;
    certificate: string;
}

/**
 * Module "mqtt" as the tab shows it. The watchdog comes from `watchdog`, or from the
 * older key `wachdog` when that one is missing, else 0.
 */
export function readMqtt(raw: unknown): MqttForm {
    const m = asObject(raw);
    return {
        iface: asNumber(m.iface) ?? C.IFACE_NONE,
        format: asNumber(m.format) ?? C.MQTT_FORMAT_JSON,
        uri: asText(m.uri) ?? '',
        clientId: asText(m.client_id) ?? '',
        user: asText(m.user) ?? '',
        password: asText(m.password) ?? '',
        watchdog: asNumber(m.watchdog) ?? asNumber(m.wachdog) ?? 0,
        telemetryTopic: asText(m.telemetry_topic) ?? '',
        attributeTopic: asText(m.attribute_topic) ?? '',
        rpcTopic: asText(m.rpc_topic) ?? '',
        certificate: asText(m.certificate) ?? '',
    };
}

/** The certificate of a "mqtt_cert" answer (empty when it has none). */
export function readMqttCertificate(raw: unknown): string {
    return asText(asObject(raw).certificate) ?? '';
}

/**
 * The write of module "mqtt". In a ThingsBoard session an empty certificate is left out,
 * so the device keeps the one it has: the session itself may depend on it.
 */
export function mqttWrapper(form: MqttForm, thingsboardSession: boolean): Record<string, unknown> {
    const mqtt: Record<string, unknown> = {
        iface: form.iface,
        format: form.format,
        uri: form.uri,
        client_id: form.clientId,
        user: form.user,
        password: form.password,
        watchdog: form.watchdog,
        telemetry_topic: form.telemetryTopic,
        attribute_topic: form.attributeTopic,
        rpc_topic: form.rpcTopic,
    };
    if (!(thingsboardSession && form.certificate === '')) mqtt.certificate = form.certificate;
    return { mqtt };
}

/** The MQTT indicator from a status record (a missing `mqtt_status` reads 0). */
export function mqttIndicator(status: unknown): IndicatorView {
    const code = asNumber(asObject(status).mqtt_status) ?? 0;
    return {
        text: labelOr(MQTT_STATUS_LABELS, code, (c) => `Estado ${c}`),
        state: mqttStateClass(code),
    };
}

export function utf8Length(text: string): number {
    return new TextEncoder().encode(text).length;
}

function tooLarge(bytes: number): string {
    return `El certificado ocupa ${String(bytes)} bytes y el equipo admite hasta ${String(CERTIFICATE_MAX_BYTES)}`;
}

/**
 * The text of a certificate file, or a FieldError saying why it cannot be loaded: it is
 * not UTF-8 text (a binary DER certificate, for one) or it does not fit the device.
 */
export function certificateFromFile(bytes: Uint8Array): string {
    let text: string;
    try {
        text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    } catch {
        throw new FieldError(CERTIFICATE_NOT_TEXT);
    }
    // Control characters other than tab and line ends do not occur in a PEM text.
    // eslint-disable-next-line no-control-regex
    if (/[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]/.test(text)) {
        throw new FieldError(CERTIFICATE_NOT_TEXT);
    }
    const size = utf8Length(text);
    if (size > CERTIFICATE_MAX_BYTES) throw new FieldError(`${tooLarge(size)}; no se cargó.`);
    return text;
}

function readFileBytes(file: Blob): Promise<Uint8Array> {
    return new Promise((resolve, reject) => {
        const reader = new FileReader();
        reader.onload = () => {
            const result = reader.result;
            resolve(result instanceof ArrayBuffer ? new Uint8Array(result) : new Uint8Array());
        };
        reader.onerror = () => {
            reject(reader.error ?? new Error('No se pudo leer el archivo'));
        };
        reader.readAsArrayBuffer(file);
    });
}

/**
 * A field whose label names its control by reference, not by id: the login screen, kept
 * hidden in the document while a device page shows, has controls with the same ids as
 * this tab's format, user and password (`mqtt-format`, `mqtt-user`, `mqtt-pass`).
 */
function ownField(
    label: string | HTMLLabelElement,
    text: string,
    control: HTMLInputElement | HTMLSelectElement,
): HTMLElement {
    const node = typeof label === 'string' ? el('label', { id: label, text }) : label;
    control.setAttribute('aria-labelledby', node.id);
    node.addEventListener('click', () => {
        control.focus();
    });
    return el('div', { className: 'field' }, node, control);
}

export function mount(container: HTMLElement): () => void {
    const tab = new CommsTab({
        key: 'mqtt',
        statusId: 'mqtt-status',
        indicator: { stateId: 'mqtt-conn-state', textId: 'mqtt-conn-text', label: 'Estado' },
    });
    const thingsboardSession = tab.kind === 'thingsboard';

    const iface = selectInput('mqtt-iface', MQTT_IFACE_OPTIONS);
    const format = selectInput('mqtt-format', MQTT_FORMAT_OPTIONS);
    const uri = textInput('mqtt-uri', {
        maxLength: 128,
        placeholder: 'mqtt://broker:1883 o mqtts://broker:8883',
    });
    const userLabel = el('label', { id: 'mqtt-user-label', text: 'Usuario' });
    const user = textInput('mqtt-user', { maxLength: 64 });
    const pass = textInput('mqtt-pass', { maxLength: 64, type: 'password' });
    const clientId = textInput('mqtt-client-id', { maxLength: 64 });
    const tele = textInput('mqtt-tele', { maxLength: 128 });
    const attr = textInput('mqtt-attr', { maxLength: 128 });
    const rpc = textInput('mqtt-rpc', { maxLength: 128 });
    const watchdog = numberInput('mqtt-watchdog', WATCHDOG_BOUNDS);
    attachFieldHistory(uri, 'mqtt_uri');
    attachFieldHistory(user, 'mqtt_user');
    attachFieldHistory(clientId, 'mqtt_client_id');

    const passField = ownField('mqtt-pass-label', 'Contraseña', pass);
    passField.id = 'mqtt-pass-field';
    const clientIdField = field('mqtt-client-id', 'Client ID', clientId);
    clientIdField.id = 'mqtt-client-id-field';
    const topicsFields = el(
        'div',
        { id: 'mqtt-topics-fields' },
        field('mqtt-tele', 'Telemetry Topic', tele),
        field('mqtt-attr', 'Attribute Topic', attr),
        field('mqtt-rpc', 'Tópico de RPC', rpc),
    );
    const cloudlane = button('Configuración Cloudlane', { id: 'btn-telemetry-plus' }, () => {
        uri.value = CLOUDLANE_MQTT_URI;
        cert.value = CLOUDLANE_CA_CERTIFICATE;
        pass.value = '';
        clientId.value = user.value;
    });

    const cert = el('textarea', { id: 'mqtt-cert' });
    cert.rows = 15;
    cert.placeholder = 'Si la URI comienza con mqtts:// se usará TLS.';
    cert.spellcheck = false;
    const picker = el('input', { id: 'mqtt-cert-file', type: 'file', hidden: true });
    picker.accept = '.pem,.crt,.cer,.txt';
    const load = button('Cargar', { id: 'btn-load-cert' }, () => {
        picker.click();
    });
    picker.addEventListener('change', () => {
        const file = picker.files?.[0];
        // Reset, so that choosing the same file again reads it again.
        picker.value = '';
        if (file === undefined) return;
        void readFileBytes(file)
            .then((bytes) => {
                if (!tab.alive) return;
                cert.value = certificateFromFile(bytes);
                tab.status.set('');
            })
            .catch((failure: unknown) => {
                if (!tab.alive) return;
                tab.status.set(failure instanceof Error ? failure.message : String(failure), 'err');
            });
    });

    const isThingsBoard = (): boolean => selectedNumber(format) === C.MQTT_FORMAT_THINGSBOARD;

    const interfaceRule = (): void => {
        const off = selectedNumber(iface) === C.IFACE_NONE;
        for (const control of [
            format,
            uri,
            user,
            pass,
            clientId,
            tele,
            attr,
            rpc,
            watchdog,
            cloudlane,
            cert,
            load,
        ]) {
            control.disabled = off;
        }
    };

    // The topics the preset replaced, brought back when another format is chosen again.
    let ownTopics: readonly [string, string, string] | null = null;

    const formatRule = (): void => {
        const tb = isThingsBoard();
        topicsFields.hidden = tb;
        passField.hidden = tb;
        clientIdField.hidden = tb;
        cloudlane.hidden = !tb;
        userLabel.textContent = tb ? 'Access token' : 'Usuario';
        if (tb && ownTopics === null) {
            ownTopics = [tele.value, attr.value, rpc.value];
            tele.value = THINGSBOARD_TOPICS.telemetry;
            attr.value = THINGSBOARD_TOPICS.attribute;
            rpc.value = THINGSBOARD_TOPICS.rpc;
        } else if (!tb && ownTopics !== null) {
            [tele.value, attr.value, rpc.value] = ownTopics;
            ownTopics = null;
        }
    };

    iface.addEventListener('change', () => {
        interfaceRule();
        formatRule();
    });
    format.addEventListener('change', () => {
        formatRule();
        if (isThingsBoard() && watchdog.value.trim() !== '' && Number(watchdog.value) === 0) {
            watchdog.value = String(THINGSBOARD_WATCHDOG_MIN);
        }
    });
    // A ThingsBoard device is its access token: user and Client ID are the same text.
    user.addEventListener('input', () => {
        if (isThingsBoard()) clientId.value = user.value;
    });
    clientId.addEventListener('input', () => {
        if (isThingsBoard()) user.value = clientId.value;
    });

    const fill = (form: MqttForm): void => {
        selectValue(iface, form.iface);
        selectValue(format, form.format);
        uri.value = form.uri;
        clientId.value = form.clientId;
        user.value = form.user;
        pass.value = form.password;
        watchdog.value = String(form.watchdog);
        tele.value = form.telemetryTopic;
        attr.value = form.attributeTopic;
        rpc.value = form.rpcTopic;
        cert.value = form.certificate;
        ownTopics = null;
        interfaceRule();
        formatRule();
        if (isThingsBoard()) {
            const token = form.user !== '' ? form.user : form.clientId;
            user.value = token;
            clientId.value = token;
        }
    };

    /** What "Aplicar" writes: with the interface off, every other field as the device gave it. */
    const toWrite = (): MqttForm =>
        formToWrite(tab.memory.module as MqttForm | null, {
            iface: editable(() => selectedNumber(iface)),
            format: whileEnabled(format, () => selectedNumber(format)),
            uri: whileEnabled(uri, () => uri.value),
            clientId: whileEnabled(clientId, () => clientId.value),
            user: whileEnabled(user, () => user.value),
            password: whileEnabled(pass, () => pass.value),
            watchdog: whileEnabled(watchdog, () =>
                readNumberField(watchdog, 'Watchdog', WATCHDOG_BOUNDS),
            ),
            telemetryTopic: whileEnabled(tele, () => tele.value),
            attributeTopic: whileEnabled(attr, () => attr.value),
            rpcTopic: whileEnabled(rpc, () => rpc.value),
            certificate: whileEnabled(cert, () => {
                const size = utf8Length(cert.value);
                if (size > CERTIFICATE_MAX_BYTES) {
                    throw new FieldError(`Certificado: ${tooLarge(size)}`);
                }
                return cert.value;
            }),
        });

    const stillShown = (): boolean => tab.alive;

    /** Reads "mqtt" (its failure is the caller's), then the certificate apart (optional). */
    const readAndFill = async (): Promise<void> => {
        const form = readMqtt(await session.getConfig('mqtt'));
        if (!tab.alive) return;
        tab.memory.module = form;
        fill(form);
        try {
            const certificate = readMqttCertificate(await session.getConfig('mqtt_cert'));
            // The page may have been left while the certificate was read.
            if (!stillShown()) return;
            cert.value = certificate;
            tab.memory.module = { ...form, certificate };
        } catch {
            // Older firmware: the box keeps what the "mqtt" read gave.
        }
    };

    const fieldsCard = card(
        'MQTT',
        field('mqtt-iface', 'Interfaz', iface),
        ownField('mqtt-format-label', 'Formato', format),
        field('mqtt-uri', 'URI', uri),
        ownField(userLabel, 'Usuario', user),
        passField,
        clientIdField,
        topicsFields,
        el('div', { className: 'form-row' }, cloudlane),
        field(
            'mqtt-watchdog',
            'Watchdog',
            watchdog,
            el('span', { className: 'field-unit', text: 'minutos' }),
        ),
    );
    fieldsCard.id = 'mqtt-fields-card';
    const content = [
        el(
            'div',
            { className: 'cards' },
            fieldsCard,
            card(
                'Certificado (dejar en blanco si no se usa)',
                el('div', { className: 'form-row' }, load),
                picker,
                cert,
            ),
        ),
    ];

    if (tab.memory.module !== null) {
        fill(tab.memory.module as MqttForm);
    } else {
        interfaceRule();
        formatRule();
    }

    return tab.start(container, content, {
        load: async () => {
            void tab.refreshIndicator();
            await readAndFill();
        },
        save: async () => {
            const form = toWrite();
            await session.setConfig('mqtt', mqttWrapper(form, thingsboardSession));
            recordFieldHistory('mqtt_uri', form.uri);
            recordFieldHistory('mqtt_user', form.user);
            recordFieldHistory('mqtt_client_id', form.clientId);
            tab.memory.module = form;
            try {
                await readAndFill();
            } catch {
                // Written; the values typed stay on the page.
            }
            return 'Guardado';
        },
        refreshIndicator: async () => {
            try {
                const status = await session.getStatus();
                if (!tab.alive) return;
                const view = mqttIndicator(status);
                tab.showIndicator(view.text, view.state);
            } catch (failure: unknown) {
                if (tab.alive) failedIndicator(tab, failure);
            }
        },
    });
}
