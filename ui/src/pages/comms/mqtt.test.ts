import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CLOUDLANE_CA_CERTIFICATE, CLOUDLANE_MQTT_URI } from '../../model/settings';
import { session } from '../../session';
import { bridgeState, resetBridge } from '../../shell/testing/fakeBridge';
import { fieldHistory } from '../../shell/ui';
import {
    CERTIFICATE_MAX_BYTES,
    CERTIFICATE_NOT_TEXT,
    certificateFromFile,
    mount,
    mqttIndicator,
    readMqtt,
    THINGSBOARD_TOPICS,
} from './mqtt';
import { resetTabMemories } from './pattern';
import { byId, choose, input, text, typeText } from '../shared/testing/dom';

vi.mock(
    '../../bridge',
    async () => (await import('../../shell/testing/fakeBridge')).fakeBridgeModule,
);

const PEM = '-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n-----END CERTIFICATE-----\n';

/** A module as a device keeps it: JSON format on Wi-Fi, no certificate in the "mqtt" read. */
const jsonModule = (): Record<string, unknown> => ({
    iface: 1,
    format: 0,
    uri: 'mqtt://broker.local:1883',
    client_id: 'nodeq-7',
    user: 'plant',
    password: 'secret',
    watchdog: 0,
    telemetry_topic: 'plant/tele',
    attribute_topic: 'plant/attr',
    rpc_topic: 'plant/rpc',
});

let unmount: (() => void) | null = null;
let mqttModule: Record<string, unknown> = {};
let certAnswer: unknown = { certificate: PEM };

async function show(): Promise<void> {
    const container = document.createElement('div');
    document.body.replaceChildren(container);
    unmount = mount(container);
    await vi.advanceTimersByTimeAsync(0);
}

function configAnswer(module: unknown): unknown {
    if (module === 'mqtt') return mqttModule;
    if (certAnswer instanceof Error) throw certAnswer;
    return certAnswer;
}

const writes = (): unknown[] =>
    bridgeState.calls
        .filter((c) => c.command === 'rtu_set_config' || c.args.method === 'setConfig')
        .map((c) => c.args.data ?? c.args.params);

const written = (): Record<string, unknown> => {
    const all = writes();
    return (all[all.length - 1] as { mqtt: Record<string, unknown> }).mqtt;
};

async function save(): Promise<void> {
    byId('btn-save').click();
    await vi.advanceTimersByTimeAsync(0);
}

beforeEach(async () => {
    vi.useFakeTimers();
    resetBridge();
    resetTabMemories();
    localStorage.clear();
    mqttModule = jsonModule();
    certAnswer = { certificate: PEM };
    bridgeState.answers = {
        rtu_auth: 'tok',
        rtu_get_status: { mqtt_status: 2 },
        rtu_get_config: (args: Record<string, unknown>) => configAnswer(args.module),
        rtu_set_config: {},
    };
    await session.openTcp('10.0.0.2', 'pw');
});

afterEach(async () => {
    unmount?.();
    unmount = null;
    await session.close();
    vi.useRealTimers();
});

describe('reading the module', () => {
    it.each([
        ['watchdog present', { watchdog: 5, wachdog: 30 }, 5],
        ['older key only', { wachdog: 30 }, 30],
        ['neither', {}, 0],
        ['watchdog of the wrong type', { watchdog: '7', wachdog: 12 }, 12],
    ])('takes the watchdog: %s', (_, module, expected) => {
        expect(readMqtt(module).watchdog).toBe(expected);
    });

    it('fills what a broken module lacks with empty texts and the first options', () => {
        expect(readMqtt({ uri: 42, user: null, iface: 'wifi' })).toMatchObject({
            iface: 0,
            format: 0,
            uri: '',
            user: '',
            certificate: '',
        });
    });

    it.each([
        [{ mqtt_status: 2 }, 'Conectado', 'connected'],
        [{ mqtt_status: 1 }, 'Conectando', 'connecting'],
        [{}, 'Desconectado', 'disconnected'],
        [{ mqtt_status: 9 }, 'Estado 9', 'disconnected'],
    ])('shows the indicator of %j', (status, label, state) => {
        expect(mqttIndicator(status)).toEqual({ text: label, state });
    });
});

describe('certificate files', () => {
    const bytes = (text: string): Uint8Array => new TextEncoder().encode(text);

    it('takes a PEM text (a byte-order mark is dropped)', () => {
        expect(certificateFromFile(bytes(PEM))).toBe(PEM);
        expect(certificateFromFile(new Uint8Array([0xef, 0xbb, 0xbf, ...bytes(PEM)]))).toBe(PEM);
    });

    it.each([
        ['a binary DER certificate', new Uint8Array([0x30, 0x82, 0x05, 0x6b, 0x30, 0x82])],
        ['text with a NUL byte', new Uint8Array([...bytes('-----BEGIN'), 0, 0x41])],
    ])('refuses %s', (_, content) => {
        expect(() => certificateFromFile(content)).toThrow(CERTIFICATE_NOT_TEXT);
    });

    it('refuses a text that does not fit the device, and takes one that just fits', () => {
        expect(certificateFromFile(bytes('a'.repeat(CERTIFICATE_MAX_BYTES)))).toHaveLength(
            CERTIFICATE_MAX_BYTES,
        );
        expect(() => certificateFromFile(bytes('a'.repeat(CERTIFICATE_MAX_BYTES + 1)))).toThrow(
            `El certificado ocupa ${String(CERTIFICATE_MAX_BYTES + 1)} bytes`,
        );
    });

    it('the Cloudlane CA fits the device', () => {
        expect(certificateFromFile(bytes(CLOUDLANE_CA_CERTIFICATE))).toMatch(
            /^-----BEGIN CERTIFICATE-----\n[\s\S]+-----END CERTIFICATE-----\n?$/,
        );
    });
});

describe('MQTT tab', () => {
    it('fills the module, then the certificate read apart, and shows the MQTT state', async () => {
        await show();
        expect(input('mqtt-uri').value).toBe('mqtt://broker.local:1883');
        expect(input('mqtt-user').value).toBe('plant');
        expect(input('mqtt-client-id').value).toBe('nodeq-7');
        expect(input('mqtt-tele').value).toBe('plant/tele');
        expect(input('mqtt-watchdog').value).toBe('0');
        expect(input('mqtt-cert').value).toBe(PEM);
        expect(text('mqtt-conn-text')).toBe('Conectado');
        expect(byId('mqtt-conn-state').dataset.state).toBe('connected');
        expect(text('mqtt-status')).toBe('Listo');
        expect(byId('mqtt-user-label').textContent).toBe('Usuario');
        expect(byId('btn-telemetry-plus').hidden).toBe(true);
    });

    it('labels its own format, user and password even with the login screen’s ids in the document', async () => {
        await show();
        const login = document.createElement('div');
        login.hidden = true;
        for (const id of ['mqtt-format', 'mqtt-user', 'mqtt-pass']) {
            const decoy = document.createElement('input');
            decoy.id = id;
            login.append(decoy);
        }
        document.body.prepend(login);
        const card = byId('mqtt-fields-card');
        for (const [labelId, id, name] of [
            ['mqtt-format-label', 'mqtt-format', 'Formato'],
            ['mqtt-user-label', 'mqtt-user', 'Usuario'],
            ['mqtt-pass-label', 'mqtt-pass', 'Contraseña'],
        ] as const) {
            const control = card.querySelector<HTMLElement>(`#${id}`);
            expect(control?.getAttribute('aria-labelledby')).toBe(labelId);
            expect(byId(labelId).textContent).toBe(name);
            byId(labelId).click();
            expect(document.activeElement).toBe(control);
        }
    });

    it('keeps the certificate of the "mqtt" read when the device does not answer "mqtt_cert"', async () => {
        mqttModule = { ...jsonModule(), certificate: 'FROM-MQTT' };
        certAnswer = new Error('Módulo desconocido: mqtt_cert');
        await show();
        expect(input('mqtt-cert').value).toBe('FROM-MQTT');
        expect(text('mqtt-status')).toBe('Listo');
    });

    it('a failed "mqtt" read ends the load with its message and leaves the fields', async () => {
        bridgeState.answers.rtu_get_config = new Error('Módulo no disponible');
        await show();
        expect(text('mqtt-status')).toBe('Módulo no disponible');
        expect(input('mqtt-uri').value).toBe('');
    });

    it('with interface 0 disables every other control, the certificate and its buttons', async () => {
        mqttModule = { ...jsonModule(), format: 2 };
        await show();
        const others = [
            'mqtt-format',
            'mqtt-uri',
            'mqtt-user',
            'mqtt-pass',
            'mqtt-client-id',
            'mqtt-tele',
            'mqtt-attr',
            'mqtt-rpc',
            'mqtt-watchdog',
            'btn-telemetry-plus',
            'mqtt-cert',
            'btn-load-cert',
        ];
        const disabled = (): boolean[] =>
            others.map((id) => (byId(id) as HTMLInputElement).disabled);
        expect(disabled().every((d) => !d)).toBe(true);
        choose('mqtt-iface', 0);
        expect(disabled().every(Boolean)).toBe(true);
        expect((byId('mqtt-iface') as HTMLSelectElement).disabled).toBe(false);
        choose('mqtt-iface', 2);
        expect(disabled().some(Boolean)).toBe(false);
    });

    it('the ThingsBoard format hides topics, password and Client ID and sets the topic preset', async () => {
        await show();
        choose('mqtt-format', 2);
        expect(byId('mqtt-topics-fields').hidden).toBe(true);
        expect(byId('mqtt-pass-field').hidden).toBe(true);
        expect(byId('mqtt-client-id-field').hidden).toBe(true);
        expect(byId('btn-telemetry-plus').hidden).toBe(false);
        expect(byId('mqtt-user-label').textContent).toBe('Access token');
        expect([
            input('mqtt-tele').value,
            input('mqtt-attr').value,
            input('mqtt-rpc').value,
        ]).toEqual([
            THINGSBOARD_TOPICS.telemetry,
            THINGSBOARD_TOPICS.attribute,
            THINGSBOARD_TOPICS.rpc,
        ]);
        choose('mqtt-format', 1);
        expect(byId('mqtt-user-label').textContent).toBe('Usuario');
        expect(byId('mqtt-topics-fields').hidden).toBe(false);
        expect(byId('mqtt-pass-field').hidden).toBe(false);
        expect(byId('btn-telemetry-plus').hidden).toBe(true);
    });

    it.each([
        ['typed on the page', jsonModule(), ['mine/tele', 'mine/attr', 'mine/rpc'], true],
        ['read from the device', jsonModule(), ['plant/tele', 'plant/attr', 'plant/rpc'], false],
        [
            'read with the ThingsBoard format',
            { ...jsonModule(), format: 2 },
            ['plant/tele', 'plant/attr', 'plant/rpc'],
            false,
        ],
    ])(
        'choosing another format after ThingsBoard brings back the topics %s',
        async (_what, module, own, typed) => {
            mqttModule = module;
            await show();
            if (typed) {
                typeText('mqtt-tele', own[0] ?? '');
                typeText('mqtt-attr', own[1] ?? '');
                typeText('mqtt-rpc', own[2] ?? '');
            }
            const topics = (): string[] => [
                input('mqtt-tele').value,
                input('mqtt-attr').value,
                input('mqtt-rpc').value,
            ];
            choose('mqtt-format', 2);
            // Changing the interface keeps the format rule in force without losing them.
            choose('mqtt-iface', 2);
            expect(topics()).toEqual(Object.values(THINGSBOARD_TOPICS));
            choose('mqtt-format', 3);
            expect(topics()).toEqual(own);
            choose('mqtt-format', 2);
            choose('mqtt-format', 0);
            expect(topics()).toEqual(own);
        },
    );

    it.each([
        ['0', '10'],
        ['5', '5'],
        ['', ''],
    ])('choosing ThingsBoard with a watchdog of "%s" leaves "%s"', async (before, after) => {
        await show();
        typeText('mqtt-watchdog', before);
        choose('mqtt-format', 2);
        expect(input('mqtt-watchdog').value).toBe(after);
    });

    it('does not raise the watchdog when the format is set from the device', async () => {
        mqttModule = { ...jsonModule(), format: 2, watchdog: 0 };
        await show();
        expect(input('mqtt-watchdog').value).toBe('0');
    });

    it('in the ThingsBoard format the access token and Client ID are typed as one', async () => {
        await show();
        typeText('mqtt-user', 'plain-user');
        expect(input('mqtt-client-id').value).toBe('nodeq-7');
        choose('mqtt-format', 2);
        typeText('mqtt-user', 'A1B2C3');
        expect(input('mqtt-client-id').value).toBe('A1B2C3');
        typeText('mqtt-client-id', 'Z9');
        expect(input('mqtt-user').value).toBe('Z9');
    });

    it.each([
        ['the user', 'tok-user', 'tok-client', 'tok-user'],
        ['the Client ID when the user is empty', '', 'tok-client', 'tok-client'],
    ])('fills a ThingsBoard module with %s in both fields', async (_, user, clientId, shown) => {
        mqttModule = { ...jsonModule(), format: 2, user, client_id: clientId };
        await show();
        expect(input('mqtt-user').value).toBe(shown);
        expect(input('mqtt-client-id').value).toBe(shown);
        expect(input('mqtt-tele').value).toBe(THINGSBOARD_TOPICS.telemetry);
    });

    it('"Configuración Cloudlane" sets broker and CA, empties the password, copies the token', async () => {
        mqttModule = { ...jsonModule(), format: 2, user: 'DEV-TOKEN' };
        await show();
        byId('btn-telemetry-plus').click();
        expect(input('mqtt-uri').value).toBe(CLOUDLANE_MQTT_URI);
        expect(CLOUDLANE_MQTT_URI).toMatch(/^mqtts:\/\/[^/]+:8883$/);
        expect(input('mqtt-cert').value).toBe(CLOUDLANE_CA_CERTIFICATE);
        expect(input('mqtt-pass').value).toBe('');
        expect(input('mqtt-client-id').value).toBe('DEV-TOKEN');
        await save();
        expect(written()).toMatchObject({
            uri: CLOUDLANE_MQTT_URI,
            password: '',
            user: 'DEV-TOKEN',
            client_id: 'DEV-TOKEN',
            certificate: CLOUDLANE_CA_CERTIFICATE,
        });
    });

    it('writes every field as shown, records the histories and reads the module again', async () => {
        await show();
        typeText('mqtt-uri', 'mqtts://broker.example:8883');
        typeText('mqtt-user', 'u2');
        typeText('mqtt-client-id', 'c2');
        typeText('mqtt-watchdog', '15');
        typeText('mqtt-cert', '');
        bridgeState.calls = [];
        await save();
        expect(writes()).toEqual([
            {
                mqtt: {
                    iface: 1,
                    format: 0,
                    uri: 'mqtts://broker.example:8883',
                    client_id: 'c2',
                    user: 'u2',
                    password: 'secret',
                    watchdog: 15,
                    telemetry_topic: 'plant/tele',
                    attribute_topic: 'plant/attr',
                    rpc_topic: 'plant/rpc',
                    certificate: '',
                },
            },
        ]);
        expect(fieldHistory('mqtt_uri')[0]).toBe('mqtts://broker.example:8883');
        expect(fieldHistory('mqtt_user')[0]).toBe('u2');
        expect(fieldHistory('mqtt_client_id')[0]).toBe('c2');
        expect(
            bridgeState.calls
                .filter((c) => c.command === 'rtu_get_config')
                .map((c) => c.args.module),
        ).toEqual(['mqtt', 'mqtt_cert']);
        expect(text('mqtt-status')).toBe('Guardado');
        // The re-read shows what the device holds.
        expect(input('mqtt-uri').value).toBe('mqtt://broker.local:1883');
    });

    it('says "Guardado" when the write went through and the re-read failed', async () => {
        await show();
        bridgeState.answers.rtu_get_config = new Error('timed out');
        typeText('mqtt-uri', 'mqtt://other:1883');
        await save();
        expect(text('mqtt-status')).toBe('Guardado');
        expect(input('mqtt-uri').value).toBe('mqtt://other:1883');
    });

    it.each([
        ['-1', 'Watchdog: número entero, 0 o más'],
        ['2.5', 'Watchdog: número entero, 0 o más'],
        ['', 'Watchdog: número entero, 0 o más'],
    ])('does not send a watchdog of "%s"', async (typed, message) => {
        await show();
        typeText('mqtt-watchdog', typed);
        await save();
        expect(writes()).toEqual([]);
        expect(text('mqtt-status')).toBe(message);
        expect(input('mqtt-watchdog').classList.contains('invalid')).toBe(true);
    });

    it('does not send a certificate box that does not fit the device', async () => {
        await show();
        typeText('mqtt-cert', 'x'.repeat(CERTIFICATE_MAX_BYTES + 1));
        await save();
        expect(writes()).toEqual([]);
        expect(text('mqtt-status')).toMatch(/^Certificado: El certificado ocupa \d+ bytes/);
        expect(byId('btn-save').hasAttribute('disabled')).toBe(false);
    });

    it('a refused write keeps the input and says why', async () => {
        await show();
        bridgeState.answers.rtu_set_config = new Error(
            'Valor inválido en mqtt.uri: se espera un texto de hasta 128 caracteres',
        );
        typeText('mqtt-uri', 'mqtt://typed:1883');
        await save();
        expect(text('mqtt-status')).toMatch(/^Valor inválido en mqtt\.uri/);
        expect(input('mqtt-uri').value).toBe('mqtt://typed:1883');
    });

    async function chooseFile(content: BlobPart): Promise<HTMLInputElement> {
        const picker = input('mqtt-cert-file');
        const file = new File([content], 'ca.pem');
        Object.defineProperty(picker, 'files', { value: [file], configurable: true });
        picker.dispatchEvent(new Event('change'));
        // FileReader finishes on a real task.
        await vi.waitFor(() => {
            expect(text('mqtt-status') !== 'Listo' || input('mqtt-cert').value !== PEM).toBe(true);
        });
        return picker;
    }

    it('"Cargar" reads the chosen text file into the box', async () => {
        await show();
        vi.useRealTimers();
        const other = PEM.replace('MIIB', 'MIIC');
        await chooseFile(other);
        expect(input('mqtt-cert').value).toBe(other);
        expect(writes()).toEqual([]);
    });

    it('"Cargar" refuses a binary file and leaves the box as it was', async () => {
        await show();
        vi.useRealTimers();
        await chooseFile(new Uint8Array([0x30, 0x82, 0x05, 0x6b, 0xff, 0x00]));
        expect(text('mqtt-status')).toBe(CERTIFICATE_NOT_TEXT);
        expect(byId('mqtt-status').classList.contains('err')).toBe(true);
        expect(input('mqtt-cert').value).toBe(PEM);
        expect(writes()).toEqual([]);
    });

    it('"Cargar" refuses a file too large for the device', async () => {
        await show();
        vi.useRealTimers();
        await chooseFile(`${PEM}${'A'.repeat(CERTIFICATE_MAX_BYTES)}`);
        expect(text('mqtt-status')).toMatch(/^El certificado ocupa \d+ bytes .*no se cargó\.$/);
        expect(input('mqtt-cert').value).toBe(PEM);
    });

    it('shows the values kept from the last visit at the next mount', async () => {
        await show();
        unmount?.();
        bridgeState.answers.rtu_get_config = () => new Promise(() => undefined);
        await show();
        expect(input('mqtt-uri').value).toBe('mqtt://broker.local:1883');
        expect(input('mqtt-cert').value).toBe(PEM);
        expect(text('mqtt-conn-text')).toBe('Conectado');
    });
});

describe('MQTT tab in a ThingsBoard session', () => {
    beforeEach(async () => {
        await session.close();
        bridgeState.answers = {
            tb_login: 'jwt',
            tb_rpc_twoway: (args: Record<string, unknown>) => {
                if (args.method === 'getStatus') return { mqtt_status: 1 };
                if (args.method === 'getConfig') return configAnswer(args.params);
                return {};
            },
        };
        await session.openThingsBoard({
            serverUrl: 'https://tb.example',
            username: 'u',
            password: 'p',
            deviceId: 'dev-1',
        });
    });

    it('leaves an empty certificate out of the write, sends a filled one', async () => {
        certAnswer = { certificate: '' };
        await show();
        expect(text('mqtt-conn-text')).toBe('Conectando');
        await save();
        expect(written()).not.toHaveProperty('certificate');
        typeText('mqtt-cert', PEM);
        await save();
        expect(written().certificate).toBe(PEM);
    });
});

describe('MQTT tab offline', () => {
    beforeEach(async () => {
        await session.close();
        session.openOffline();
    });

    it('shows "Sin datos", saves into the offline configuration with its certificate', async () => {
        await show();
        expect(text('mqtt-conn-text')).toBe('Sin datos');
        expect(byId('btn-save').textContent).toBe('Guardar');
        choose('mqtt-iface', 1);
        typeText('mqtt-uri', 'mqtt://x:1883');
        typeText('mqtt-cert', PEM);
        await save();
        expect(text('mqtt-status')).toBe('Guardado');
        expect(session.offlineDirty).toBe(true);
        expect(await session.getConfig('mqtt_cert')).toEqual({ certificate: PEM });
        expect(await session.getConfig('mqtt')).toMatchObject({ uri: 'mqtt://x:1883', iface: 1 });
    });
});
