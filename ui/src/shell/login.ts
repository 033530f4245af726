/**
 * The login screen: four access modes, remembered logins, field checks, the
 * connect flow with its retry countdown, the legacy check after a failed
 * local-network login, and the offline starts.
 */
import { APP_NAME, APP_VERSION } from '../appInfo';
import { session } from '../session';
import { errorText } from '../session/errors';
import type { Configuration } from '../model/config';
import { isJsonObject } from '../model/json';
import { TARGET_FIRMWARE_VERSION, versionText } from '../model/version';
import { readStatus } from '../model/records';
import { button, el } from './dom';
import { openLegacyFirmwareDialog, openVersionDialog } from './firmwareDialogs';
import { loginErrorText, mayBeLegacyFirmware } from './loginErrors';
import { revealButton } from './revealButton';
import {
    onCredentialStoreFailure,
    readBtLogin,
    readMqttLogin,
    readTcpLogin,
    readThingsBoardLogin,
    rememberBtLogin,
    rememberMqttLogin,
    rememberTcpLogin,
    rememberThingsBoardLogin,
} from './rememberedLogins';
import { fillOptions, readFileText } from './ui';

export type LoginMode = 'tcp' | 'bt' | 'thingsboard' | 'mqtt';

export const RETRY_COUNTDOWN_S = 4;
export const RECONNECT_COUNTDOWN_S = 6;
export const CONNECTION_LOST_TEXT = 'Se perdió la conexión con el equipo.';
export const INVALID_JSON_TEXT = 'El archivo no es un JSON válido';
export const CORE_CONNECTING = 'Conectando con el núcleo…';
export const CORE_READY = 'Núcleo listo';
export const NO_CREDENTIAL_STORE =
    'Esta computadora no ofrece un almacén de contraseñas (o se canceló su diálogo): las contraseñas no se recordarán.';

const MODES: readonly (readonly [LoginMode, string])[] = [
    ['tcp', 'TCP/IP'],
    ['bt', 'Bluetooth'],
    ['thingsboard', 'Cloudlane'],
    ['mqtt', 'MQTT'],
];

export interface LoginCallbacks {
    /** A session is open: show the frame. */
    enterFrame(): void;
    /** Open the Firmware tab of the frame (version dialog outside tcp). */
    openFirmwarePage(): void;
}

/** A failure of the form itself (empty fields): no core call was made. */
class FieldCheckFailure extends Error {}

interface Field {
    input: HTMLInputElement | HTMLSelectElement;
    row: HTMLElement;
}

function labelled(
    id: string,
    label: string,
    control: HTMLInputElement | HTMLSelectElement,
    extra?: Node,
): Field {
    control.id = id;
    const row = el(
        'div',
        { className: 'field' },
        el('label', { text: label, attrs: { for: id } }),
        extra === undefined
            ? control
            : el('div', { className: 'field-with-button' }, control, extra),
    );
    return { input: control, row };
}

function textInput(placeholder = '', type = 'text'): HTMLInputElement {
    const input = el('input', { type });
    input.placeholder = placeholder;
    input.spellcheck = false;
    input.autocomplete = 'off';
    return input;
}

/** A password input with its show/hide button. */
function passwordField(id: string, label: string): Field {
    const input = textInput('', 'password');
    return labelled(id, label, input, revealButton(input));
}

export class LoginScreen {
    readonly root: HTMLElement;
    private mode: LoginMode = 'tcp';
    private readonly tabs = new Map<LoginMode, HTMLButtonElement>();
    private readonly panels = new Map<LoginMode, HTMLElement>();
    private readonly inputs = new Map<string, HTMLInputElement | HTMLSelectElement>();
    private readonly error: HTMLElement;
    private readonly connectButton: HTMLButtonElement;
    private readonly scanButton: HTMLButtonElement;
    private readonly fileInput: HTMLInputElement;
    /** "Modo Offline" and "Cargar JSON…": held while a connect runs. */
    private readonly offlineButtons: HTMLButtonElement[];
    private readonly coreStatus: HTMLElement;
    private countdown: ReturnType<typeof setInterval> | undefined;
    private connecting = false;
    private rememberedBtAddress = '';

    constructor(private readonly callbacks: LoginCallbacks) {
        const tabList = el('div', {
            id: 'login-tabs',
            className: 'login-tabs',
            attrs: { role: 'tablist', 'aria-label': 'Modo de acceso' },
        });
        for (const [mode, label] of MODES) {
            const tab = button(label, {
                className: 'login-tab',
                dataset: { mode },
                attrs: { role: 'tab', 'aria-controls': `login-${mode}` },
            });
            tab.addEventListener('click', () => {
                this.setMode(mode);
            });
            tab.addEventListener('keydown', (event) => {
                this.moveTab(event, mode);
            });
            this.tabs.set(mode, tab);
            tabList.append(tab);
        }

        this.scanButton = button('Escanear', { id: 'bt-scan', className: 'secondary' }, () => {
            void this.scan();
        });
        const panels = [
            this.panel('tcp', [
                this.field(labelled('tcp-host', 'IP del dispositivo', textInput('192.168.4.1'))),
                this.field(passwordField('tcp-pass', 'Contraseña')),
            ]),
            this.panel('bt', [
                this.field(labelled('bt-device', 'Dispositivo', el('select'), this.scanButton)),
                this.field(passwordField('bt-pass', 'Contraseña del equipo')),
                el('p', {
                    className: 'login-note',
                    text: 'Conectá el NodeQ por Bluetooth. La contraseña es la misma que en TCP/IP. La primera vez, Windows puede pedir confirmación de emparejamiento automático.',
                }),
            ]),
            this.panel('thingsboard', [
                this.field(labelled('tb-server', 'URL', textInput('https://cloud.ejemplo.com'))),
                el(
                    'div',
                    { className: 'field-pair' },
                    this.field(labelled('tb-user', 'Usuario', textInput('usuario@ejemplo.com'))),
                    this.field(passwordField('tb-pass', 'Contraseña')),
                ),
                this.field(labelled('tb-device', 'Device ID', textInput('Interface'))),
            ]),
            this.panel('mqtt', [
                el(
                    'div',
                    { className: 'field-pair wide-narrow' },
                    this.field(
                        labelled('mqtt-host', 'URL del broker', textInput('broker.ejemplo.com')),
                    ),
                    this.field(labelled('mqtt-port', 'Puerto', this.portInput())),
                ),
                el(
                    'div',
                    { className: 'field-pair wide-narrow' },
                    this.field(labelled('mqtt-topic', 'Tópico de RPC', textInput('nodeq/comando'))),
                    this.field(labelled('mqtt-format', 'Formato', this.formatSelect())),
                ),
                this.field(passwordField('mqtt-rtu-pass', 'Contraseña del equipo')),
                el(
                    'div',
                    { className: 'field-pair' },
                    this.field(labelled('mqtt-user', 'Usuario del broker (opcional)', textInput())),
                    this.field(passwordField('mqtt-pass', 'Contraseña del broker (opcional)')),
                ),
            ]),
        ];

        this.error = el('p', {
            id: 'login-error',
            className: 'login-error',
            hidden: true,
            attrs: { role: 'alert' },
        });
        const storeNote = el('p', {
            id: 'login-keyring-note',
            className: 'login-keyring-note',
            text: NO_CREDENTIAL_STORE,
            hidden: true,
            attrs: { role: 'status' },
        });
        // One note, however many passwords fail; the screen lives as long as the page.
        onCredentialStoreFailure(() => {
            storeNote.hidden = false;
        });
        this.connectButton = button(
            'Conectar',
            { id: 'btn-login-connect', className: 'primary' },
            () => {
                void this.connect();
            },
        );
        this.fileInput = el('input', { type: 'file', className: 'visually-hidden' });
        this.fileInput.accept = '.json';
        this.fileInput.tabIndex = -1;
        this.fileInput.addEventListener('change', () => {
            void this.loadFile();
        });
        const offline = button('Modo Offline', { id: 'btn-login-offline' }, () => {
            this.startOffline();
        });
        const loadJson = button('Cargar JSON…', { id: 'btn-login-load-json' }, () => {
            this.fileInput.click();
        });
        this.offlineButtons = [offline, loadJson];

        const logo = el('img', { className: 'brand-logo' });
        logo.src = './ostrel_logo.png';
        logo.alt = 'Ostrel';
        const brand = el(
            'aside',
            { className: 'login-brand' },
            logo,
            el('h1', { id: 'app-name', text: APP_NAME }),
            el('p', {
                className: 'brand-tagline',
                text: 'Puesta en marcha, configuración y mantenimiento de equipos NodeQ.',
            }),
            el(
                'p',
                { className: 'brand-firmware' },
                'Firmware compatible ',
                el('span', {
                    id: 'login-fw-version',
                    className: 'badge',
                    text: versionText(TARGET_FIRMWARE_VERSION),
                }),
            ),
        );

        this.coreStatus = el('span', {
            id: 'core-status',
            className: 'core-status',
            text: CORE_CONNECTING,
            attrs: { role: 'status' },
            dataset: { state: 'connecting' },
        });

        const form = el(
            'section',
            { className: 'login-form', attrs: { 'aria-labelledby': 'login-heading' } },
            el('h2', { id: 'login-heading', text: 'Acceso al dispositivo' }),
            tabList,
            ...panels,
            this.error,
            storeNote,
            el(
                'div',
                { className: 'login-actions' },
                this.connectButton,
                el('span', { className: 'login-actions-gap' }),
                offline,
                loadJson,
                this.fileInput,
            ),
        );

        this.root = el(
            'div',
            { id: 'login-screen', className: 'login-screen' },
            el('main', { className: 'login-card' }, brand, form),
            el(
                'footer',
                { className: 'login-footer' },
                el('span', { id: 'app-version', text: `${APP_NAME} · Versión ${APP_VERSION}` }),
                el('span', { className: 'footer-sep', text: '·' }),
                this.coreStatus,
            ),
        );

        const format = this.input('mqtt-format') as HTMLSelectElement;
        format.addEventListener('keydown', (event) => {
            this.enterToConnect(event, 'mqtt');
        });
        this.setMode('tcp');
    }

    // ----- building ----------------------------------------------------------------------

    private field(field: Field): HTMLElement {
        this.inputs.set(field.input.id, field.input);
        field.input.addEventListener('input', () => {
            this.markInvalid(field.input, false);
        });
        return field.row;
    }

    private panel(mode: LoginMode, children: HTMLElement[]): HTMLElement {
        const panel = el(
            'div',
            {
                id: `login-${mode}`,
                className: 'login-panel',
                attrs: { role: 'tabpanel', 'aria-labelledby': `login-tab-${mode}` },
            },
            ...children,
        );
        if (mode !== 'bt') {
            panel.addEventListener('keydown', (event) => {
                if (event.target instanceof HTMLInputElement) {
                    this.enterToConnect(event, mode);
                }
            });
        }
        this.panels.set(mode, panel);
        this.tabs.get(mode)?.setAttribute('id', `login-tab-${mode}`);
        return panel;
    }

    private portInput(): HTMLInputElement {
        const input = textInput('1883', 'number');
        input.min = '1';
        input.max = '65535';
        input.value = '1883';
        return input;
    }

    private formatSelect(): HTMLSelectElement {
        const select = el('select');
        fillOptions(
            select,
            [
                ['0', 'JSON'],
                ['1', 'Ultralight 2.0'],
            ],
            '0',
        );
        return select;
    }

    input(id: string): HTMLInputElement | HTMLSelectElement {
        const found = this.inputs.get(id);
        if (found === undefined) {
            throw new Error(`login field ${id} is missing`);
        }
        return found;
    }

    private value(id: string): string {
        return this.input(id).value;
    }

    private enterToConnect(event: KeyboardEvent, mode: LoginMode): void {
        if (event.key === 'Enter' && this.mode === mode) {
            event.preventDefault();
            if (!this.connectButton.disabled) {
                void this.connect();
            }
        }
    }

    private moveTab(event: KeyboardEvent, mode: LoginMode): void {
        const order = MODES.map(([m]) => m);
        const at = order.indexOf(mode);
        let next: LoginMode | undefined;
        if (event.key === 'ArrowRight') next = order[(at + 1) % order.length];
        if (event.key === 'ArrowLeft') next = order[(at + order.length - 1) % order.length];
        if (next !== undefined) {
            event.preventDefault();
            this.setMode(next);
            this.tabs.get(next)?.focus();
        }
    }

    // ----- state ---------------------------------------------------------------------------

    get currentMode(): LoginMode {
        return this.mode;
    }

    setMode(mode: LoginMode): void {
        this.mode = mode;
        for (const [m, tab] of this.tabs) {
            const active = m === mode;
            tab.classList.toggle('active', active);
            tab.setAttribute('aria-selected', String(active));
            tab.tabIndex = active ? 0 : -1;
        }
        for (const [m, panel] of this.panels) {
            panel.hidden = m !== mode;
        }
    }

    /** Shows the bridge's readiness in the footer. */
    watchCore(ready: Promise<void>): void {
        ready.then(
            () => {
                this.coreStatus.dataset.state = 'ready';
                this.coreStatus.textContent = CORE_READY;
                // The moment the screen can log in: the window benchmark reads this mark.
                performance.mark('login-interactive');
            },
            (failure: unknown) => {
                this.coreStatus.dataset.state = 'error';
                this.coreStatus.textContent = errorText(failure);
            },
        );
    }

    /** Fills the fields from the remembered logins (once, when the screen is built). */
    async fillRemembered(): Promise<void> {
        const [tcp, tb, mqtt, bt] = await Promise.all([
            readTcpLogin(),
            readThingsBoardLogin(),
            readMqttLogin(),
            readBtLogin(),
        ]);
        const set = (id: string, value: string | undefined): void => {
            if (value !== undefined) {
                this.input(id).value = value;
            }
        };
        if (tcp !== null) {
            set('tcp-host', tcp.host);
            set('tcp-pass', tcp.pass);
        }
        if (tb !== null) {
            set('tb-server', tb.server);
            set('tb-user', tb.user);
            set('tb-pass', tb.pass);
            set('tb-device', tb.device);
        }
        if (mqtt !== null) {
            set('mqtt-host', mqtt.host);
            set('mqtt-port', mqtt.port === '' || mqtt.port === undefined ? '1883' : mqtt.port);
            set('mqtt-topic', mqtt.topic);
            set('mqtt-user', mqtt.user);
            set('mqtt-pass', mqtt.pass);
            set('mqtt-rtu-pass', mqtt.rtuPass);
            if (mqtt.format === '0' || mqtt.format === '1') {
                set('mqtt-format', mqtt.format);
            }
        }
        if (bt !== null) {
            this.rememberedBtAddress = bt.address;
            set('bt-pass', bt.pass);
        }
    }

    showError(text: string): void {
        this.error.textContent = text;
        this.error.hidden = false;
    }

    hideError(): void {
        this.error.hidden = true;
        this.error.textContent = '';
    }

    private markInvalid(input: HTMLElement, invalid: boolean): void {
        input.classList.toggle('invalid', invalid);
        if (invalid) {
            input.setAttribute('aria-invalid', 'true');
        } else {
            input.removeAttribute('aria-invalid');
        }
    }

    /** Holds the connect button for `seconds`, reading "{prefix} (Ns)", then "Conectar". */
    startCountdown(prefix: string, seconds: number): void {
        this.stopCountdown();
        let left = seconds;
        const b = this.connectButton;
        b.disabled = true;
        b.textContent = `${prefix} (${String(left)}s)`;
        this.countdown = setInterval(() => {
            left -= 1;
            if (left <= 0) {
                this.stopCountdown();
                b.disabled = false;
                b.textContent = 'Conectar';
            } else {
                b.textContent = `${prefix} (${String(left)}s)`;
            }
        }, 1000);
    }

    private stopCountdown(): void {
        clearInterval(this.countdown);
        this.countdown = undefined;
    }

    /** The screen after a lost connection: the message and a 6 s hold on the connect button. */
    connectionLost(message: string = CONNECTION_LOST_TEXT): void {
        this.showError(message);
        this.startCountdown('Reconectar', RECONNECT_COUNTDOWN_S);
    }

    /** The screen after a plain disconnect: ready to connect again. */
    reset(): void {
        this.hideError();
        this.stopCountdown();
        this.connectButton.disabled = false;
        this.connectButton.textContent = 'Conectar';
    }

    // ----- Bluetooth scan ------------------------------------------------------------------

    async scan(): Promise<void> {
        const select = this.input('bt-device') as HTMLSelectElement;
        const noted = select.value;
        this.scanButton.disabled = true;
        this.scanButton.textContent = 'Escaneando…';
        fillOptions(select, [['', 'Buscando equipos…']]);
        try {
            const devices = await session.listBtDevices();
            if (devices.length === 0) {
                fillOptions(select, [['', 'Sin equipos detectados']]);
            } else {
                const addresses = devices.map((d) => d.address);
                const wanted =
                    noted !== '' && addresses.includes(noted)
                        ? noted
                        : noted === '' && addresses.includes(this.rememberedBtAddress)
                          ? this.rememberedBtAddress
                          : undefined;
                fillOptions(
                    select,
                    devices.map((d) => [d.address, `${d.name} (${d.address})`] as const),
                    wanted,
                );
            }
        } catch (failure: unknown) {
            fillOptions(select, [['', 'Error al escanear']]);
            this.showError(loginErrorText(failure));
        } finally {
            this.scanButton.disabled = false;
            this.scanButton.textContent = 'Escanear';
        }
    }

    // ----- connect -------------------------------------------------------------------------

    /** The trimmed values of the required fields; each empty one is marked. */
    /**
     * The trimmed values of `ids`; any empty one, or any empty field of `asTyped` (passwords,
     * taken as typed), is marked invalid and the connect fails with `message`.
     */
    private required(ids: string[], message: string, asTyped: string[] = []): string[] {
        const values = ids.map((id) => this.value(id).trim());
        const missing = [
            ...ids.filter((_, i) => values[i] === ''),
            ...asTyped.filter((id) => this.value(id) === ''),
        ];
        for (const id of missing) {
            this.markInvalid(this.input(id), true);
        }
        if (missing.length > 0) {
            throw new FieldCheckFailure(message);
        }
        return values;
    }

    /**
     * While a connect runs, nothing else may open a session: an offline start would be
     * replaced without a word by a connect that succeeds late.
     */
    private setConnecting(on: boolean): void {
        this.connecting = on;
        for (const b of this.offlineButtons) {
            b.disabled = on;
        }
    }

    async connect(): Promise<void> {
        if (this.connecting) {
            return;
        }
        this.setConnecting(true);
        this.stopCountdown();
        this.hideError();
        const b = this.connectButton;
        b.disabled = true;
        b.textContent = 'Conectando…';
        const mode = this.mode;
        let tcpHost = '';
        try {
            switch (mode) {
                case 'tcp': {
                    [tcpHost = ''] = this.required(['tcp-host'], 'Ingresá la IP del dispositivo');
                    const pass = this.value('tcp-pass');
                    await session.openTcp(tcpHost, pass);
                    void rememberTcpLogin({ host: tcpHost, pass });
                    break;
                }
                case 'thingsboard': {
                    const [server = '', user = '', device = ''] = this.required(
                        ['tb-server', 'tb-user', 'tb-device'],
                        'Completá todos los campos',
                        ['tb-pass'],
                    );
                    const pass = this.value('tb-pass');
                    await session.openThingsBoard({
                        serverUrl: server,
                        username: user,
                        password: pass,
                        deviceId: device,
                    });
                    void rememberThingsBoardLogin({ server, user, pass, device });
                    break;
                }
                case 'mqtt': {
                    const [host = '', port = '', topic = ''] = this.required(
                        ['mqtt-host', 'mqtt-port', 'mqtt-topic'],
                        'Completá URL del broker, puerto y tópico de RPC',
                    );
                    const format = this.value('mqtt-format');
                    const user = this.value('mqtt-user');
                    const pass = this.value('mqtt-pass');
                    const rtuPass = this.value('mqtt-rtu-pass');
                    await session.openMqtt({
                        host,
                        port: Number(port),
                        topic,
                        format: Number(format),
                        brokerUser: user,
                        brokerPassword: pass,
                        devicePassword: rtuPass,
                    });
                    void rememberMqttLogin({ host, port, topic, user, pass, rtuPass, format });
                    break;
                }
                case 'bt': {
                    const address = this.value('bt-device');
                    if (address === '') {
                        throw new FieldCheckFailure('Escaneá y seleccioná un equipo Bluetooth');
                    }
                    const pass = this.value('bt-pass');
                    await session.openBt(address, pass);
                    void rememberBtLogin({ address, pass });
                    break;
                }
            }
        } catch (failure: unknown) {
            await this.connectFailed(failure, mode, tcpHost);
            this.setConnecting(false);
            return;
        }
        this.setConnecting(false);
        b.disabled = false;
        b.textContent = 'Conectar';
        this.callbacks.enterFrame();
        void this.checkFirmwareVersion();
    }

    private async connectFailed(failure: unknown, mode: LoginMode, host: string): Promise<void> {
        const b = this.connectButton;
        if (
            mode === 'tcp' &&
            !(failure instanceof FieldCheckFailure) &&
            mayBeLegacyFirmware(failure)
        ) {
            b.textContent = 'Verificando…';
            try {
                const version = await session.checkLegacyVersion(host);
                this.hideError();
                openLegacyFirmwareDialog(host, version);
            } catch {
                this.showError(loginErrorText(failure));
            }
        } else {
            this.showError(loginErrorText(failure));
        }
        this.startCountdown('Reintentar', RETRY_COUNTDOWN_S);
    }

    /** After a connect: a device whose firmware is not the target one gets the version dialog. */
    private async checkFirmwareVersion(): Promise<void> {
        try {
            const version = readStatus(await session.getStatus()).version;
            if (version !== null && version !== TARGET_FIRMWARE_VERSION) {
                openVersionDialog(version, {
                    openFirmwarePage: () => {
                        this.callbacks.openFirmwarePage();
                    },
                });
            }
        } catch {
            // The frame's own polls report a device that does not answer.
        }
    }

    // ----- offline -------------------------------------------------------------------------

    startOffline(config?: Configuration): void {
        if (this.connecting) {
            return;
        }
        this.stopCountdown();
        this.hideError();
        session.openOffline(config);
        this.connectButton.disabled = false;
        this.connectButton.textContent = 'Conectar';
        this.callbacks.enterFrame();
    }

    private async loadFile(): Promise<void> {
        const file = this.fileInput.files?.[0];

        // Reset, so choosing the same file again is a new choice.
        this.fileInput.value = '';
        if (file === undefined) {
            return;
        }
        let parsed: unknown;
        try {
            parsed = JSON.parse(await readFileText(file));
        } catch {
            this.showError(INVALID_JSON_TEXT);
            return;
        }
        if (!isJsonObject(parsed)) {
            this.showError(INVALID_JSON_TEXT);
            return;
        }
        this.startOffline(parsed);
    }
}
