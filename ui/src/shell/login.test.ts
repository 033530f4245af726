import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { session } from '../session';
import { startApp, type App } from './app';
import { NO_CREDENTIAL_STORE } from './login';
import { loginErrorText } from './loginErrors';
import { bridgeState, commandsCalled, resetBridge } from './testing/fakeBridge';

vi.mock('../bridge', async () => (await import('./testing/fakeBridge')).fakeBridgeModule);

let app: App;

function $(id: string): HTMLElement {
    const found = document.getElementById(id);
    if (found === null) throw new Error(`#${id} is missing`);
    return found;
}

function input(id: string): HTMLInputElement {
    return $(id) as HTMLInputElement;
}

function type(id: string, value: string): void {
    const field = input(id);
    field.value = value;
    field.dispatchEvent(new Event('input', { bubbles: true }));
}

const connectButton = (): HTMLButtonElement => $('btn-login-connect') as HTMLButtonElement;

async function start(): Promise<void> {
    const container = document.createElement('div');
    document.body.replaceChildren(container);
    app = startApp(container, Promise.resolve());
    await app.frameLoaded();
    await vi.advanceTimersByTimeAsync(0);
}

async function connect(): Promise<void> {
    connectButton().click();
    await vi.advanceTimersByTimeAsync(0);
}

beforeEach(() => {
    vi.useFakeTimers();
    resetBridge();
    localStorage.clear();
});

afterEach(async () => {
    app.dispose();
    await session.close();
    vi.useRealTimers();
    document.body.replaceChildren();
});

describe('login screen', () => {
    it("is built before the frame's code loads, which waits for the core to be ready", async () => {
        let coreReady: () => void = () => undefined;
        const container = document.createElement('div');
        document.body.replaceChildren(container);
        app = startApp(
            container,
            new Promise<void>((resolve) => {
                coreReady = resolve;
            }),
        );
        await vi.advanceTimersByTimeAsync(0);
        expect($('btn-login-connect')).toBeInstanceOf(HTMLButtonElement);
        expect(document.getElementById('frame')).toBeNull();
        expect(() => app.frame).toThrow();
        coreReady();
        await app.frameLoaded();
        expect($('frame').hidden).toBe(true);
    });

    it('shows the product, its version and the core status', async () => {
        await start();
        expect(document.title).toBe('Ostrel Configurator');
        expect(document.querySelector('h1')?.textContent).toBe('Ostrel Configurator');
        expect(document.body.textContent).toContain('5.0.1');
        expect($('login-fw-version').textContent).toBe('v5.0.00');
        expect($('core-status').textContent).toBe('Núcleo listo');
        expect($('login-tcp').hidden).toBe(false);
        expect($('login-mqtt').hidden).toBe(true);
    });

    it('refuses an empty host without calling the core, then counts down from 4 s', async () => {
        await start();
        type('tcp-host', '   ');
        await connect();
        expect(bridgeState.calls).toEqual([]);
        expect(input('tcp-host').classList.contains('invalid')).toBe(true);
        expect($('login-error').textContent).toBe('Ingresá la IP del dispositivo');
        expect(connectButton().textContent).toBe('Reintentar (4s)');
        expect(connectButton().disabled).toBe(true);
        await vi.advanceTimersByTimeAsync(1000);
        expect(connectButton().textContent).toBe('Reintentar (3s)');
        await vi.advanceTimersByTimeAsync(3000);
        expect(connectButton().textContent).toBe('Conectar');
        expect(connectButton().disabled).toBe(false);
        type('tcp-host', '1');
        expect(input('tcp-host').classList.contains('invalid')).toBe(false);
    });

    it.each([
        [
            'thingsboard',
            'Completá todos los campos',
            ['tb-server', 'tb-user', 'tb-device', 'tb-pass'],
        ],
        ['mqtt', 'Completá URL del broker, puerto y tópico de RPC', ['mqtt-host', 'mqtt-topic']],
        ['bt', 'Escaneá y seleccioná un equipo Bluetooth', []],
    ])('checks the %s fields', async (mode, message, invalid) => {
        await start();
        ($(`login-tab-${mode}`) as HTMLButtonElement).click();
        await connect();
        expect($('login-error').textContent).toBe(message);
        for (const id of invalid) {
            expect(input(id).classList.contains('invalid')).toBe(true);
        }
        expect(bridgeState.calls).toEqual([]);
    });

    it.each([
        ['empty', '', true],
        ['blanks, taken as typed', '   ', false],
    ])('Cloudlane with a password %s', async (_what, password, refused) => {
        bridgeState.answers.tb_login = 'jwt';
        bridgeState.answers.tb_rpc_twoway = { version: 5000 };
        await start();
        ($('login-tab-thingsboard') as HTMLButtonElement).click();
        type('tb-server', 'https://tb.example.com');
        type('tb-user', 'tecnico@example.com');
        type('tb-device', 'dev-1');
        type('tb-pass', password);
        await connect();
        expect(input('tb-pass').classList.contains('invalid')).toBe(refused);
        for (const id of ['tb-server', 'tb-user', 'tb-device']) {
            expect(input(id).classList.contains('invalid')).toBe(false);
        }
        if (refused) {
            expect($('login-error').textContent).toBe('Completá todos los campos');
            expect(bridgeState.calls).toEqual([]);
            type('tb-pass', 'x');
            expect(input('tb-pass').classList.contains('invalid')).toBe(false);
        } else {
            expect(bridgeState.calls[0]).toEqual({
                command: 'tb_login',
                args: {
                    server: 'https://tb.example.com',
                    username: 'tecnico@example.com',
                    password: '   ',
                },
            });
        }
    });

    it('holds "Modo Offline" and "Cargar JSON…" while a connect runs, whatever its outcome', async () => {
        const pending: { resolve: (token: unknown) => void; reject: (e: Error) => void }[] = [];
        bridgeState.answers.rtu_auth = () =>
            new Promise((resolve, reject) => pending.push({ resolve, reject }));
        bridgeState.answers.rtu_check_legacy_version = new Error('timed out');
        await start();
        const offline = $('btn-login-offline') as HTMLButtonElement;
        const loadJson = $('btn-login-load-json') as HTMLButtonElement;
        const generation = session.offlineGeneration;
        type('tcp-host', '10.0.0.9');

        for (const outcome of ['fails', 'succeeds'] as const) {
            await connect();
            expect(connectButton().textContent).toBe('Conectando…');
            expect([offline.disabled, loadJson.disabled]).toEqual([true, true]);
            offline.click();
            await vi.advanceTimersByTimeAsync(0);
            expect(session.kind).toBeNull();

            if (outcome === 'fails') {
                pending.shift()?.reject(new Error('connection refused'));
                await vi.advanceTimersByTimeAsync(0);
                expect(connectButton().textContent).toBe('Reintentar (4s)');
                // No connect runs during the countdown: working offline is a choice again.
                expect([offline.disabled, loadJson.disabled]).toEqual([false, false]);
                await vi.advanceTimersByTimeAsync(4000);
            } else {
                pending.shift()?.resolve('tok');
                await vi.advanceTimersByTimeAsync(0);
            }
        }
        // The late connect opened the device session; no offline session was ever opened.
        expect(session.kind).toBe('tcp');
        expect(session.offlineGeneration).toBe(generation);
        expect($('login-screen').hidden).toBe(true);
        expect([offline.disabled, loadJson.disabled]).toEqual([false, false]);
    });

    it('shows a password refusal directly, without the legacy check', async () => {
        bridgeState.answers.rtu_auth = new Error('Contraseña incorrecta');
        await start();
        type('tcp-host', '10.0.0.9');
        await connect();
        expect(commandsCalled()).toEqual(['rtu_auth']);
        expect($('login-error').textContent).toBe('Contraseña incorrecta');
        expect(connectButton().textContent).toBe('Reintentar (4s)');
    });

    it('offers the legacy firmware dialog to a device that answers the Modbus version check', async () => {
        bridgeState.answers.rtu_auth = new Error(
            'error sending request for url (http://10.0.0.9/api/v1/auth)',
        );
        bridgeState.answers.rtu_check_legacy_version = 3302;
        await start();
        type('tcp-host', '10.0.0.9');
        await connect();
        expect(bridgeState.calls.at(-1)).toEqual({
            command: 'rtu_check_legacy_version',
            args: { host: '10.0.0.9' },
        });
        expect($('login-error').hidden).toBe(true);
        const dialog = $('legacyFwModal');
        expect(dialog.querySelector('strong')?.textContent).toBe('v3.3.02');
        expect(dialog.textContent).toContain('Firmware antiguo detectado');
    });

    it('shows the first failure, mapped, when the legacy check fails too', async () => {
        bridgeState.answers.rtu_auth = new Error(
            'error sending request for url (http://x/api/v1/auth)',
        );
        bridgeState.answers.rtu_check_legacy_version = new Error('Modbus: timeout');
        await start();
        type('tcp-host', 'x');
        await connect();
        expect($('login-error').textContent).toBe('La URL no es correcta.');
        expect(document.getElementById('legacyFwModal')).toBeNull();
    });

    it('enters the frame, remembers the login with the password only in the credential store', async () => {
        bridgeState.answers.rtu_auth = 'tok';
        bridgeState.answers.rtu_get_status = { model: 4, version: 5000 };
        await start();
        type('tcp-host', ' 192.168.4.1 ');
        type('tcp-pass', 'clave-secreta');
        await connect();
        expect(bridgeState.calls[0]).toEqual({
            command: 'rtu_auth',
            args: { host: '192.168.4.1', password: 'clave-secreta' },
        });
        expect($('frame').hidden).toBe(false);
        expect($('login-screen').hidden).toBe(true);
        expect(localStorage.getItem('ostrel_last_host')).toBe('{"host":"192.168.4.1"}');
        expect(bridgeState.secrets.get('ostrel_last_host.pass')).toBe('clave-secreta');
        const stored = Object.keys(localStorage).map((key) => localStorage.getItem(key));
        expect(JSON.stringify(stored)).not.toContain('clave-secreta');
        expect(document.getElementById('versionMismatchModal')).toBeNull();
    });

    it('opens the version dialog for another firmware version', async () => {
        bridgeState.answers.rtu_auth = 'tok';
        bridgeState.answers.rtu_get_status = { model: 4, version: 4102 };
        await start();
        type('tcp-host', 'h');
        await connect();
        const dialog = $('versionMismatchModal');
        expect(dialog.textContent).toContain('firmware versión v4.1.02');
        expect(dialog.textContent).toContain('hecha para la versión v5.0.00');
    });

    it('sends the version dialog of a Bluetooth session to the Firmware tab', async () => {
        bridgeState.answers.bt_rpc = (args: Record<string, unknown>) =>
            args.method === 'getStatus' ? { version: 4000 } : null;
        bridgeState.answers.list_bt_devices = [{ address: 'AA:BB', name: 'NodeQ-1' }];
        await start();
        ($('login-tab-bt') as HTMLButtonElement).click();
        ($('bt-scan') as HTMLButtonElement).click();
        await vi.advanceTimersByTimeAsync(0);
        expect((input('bt-device') as unknown as HTMLSelectElement).value).toBe('AA:BB');
        await connect();
        const later = [...$('versionMismatchModal').querySelectorAll('button')].find(
            (b) => b.textContent === 'Actualizar ahora',
        );
        later?.click();
        await vi.advanceTimersByTimeAsync(0);
        expect(document.getElementById('versionMismatchModal')).toBeNull();
        expect(app.frame.currentSection).toBe('maintenance');
        expect(app.frame.currentTab).toBe(1);
        expect(commandsCalled()).not.toContain('rtu_read_build_bin');
    });

    it('fills a plain-text remembered host, with an empty password', async () => {
        localStorage.setItem('ostrel_last_host', '10.1.1.1');
        bridgeState.secrets.set('ostrel_last_host.pass', 'should-not-be-used');
        await start();
        expect(input('tcp-host').value).toBe('10.1.1.1');
        expect(input('tcp-pass').value).toBe('');
    });

    it('joins remembered passwords from the credential store and drops any found in plain storage', async () => {
        localStorage.setItem(
            'ostrel_last_mqtt',
            JSON.stringify({
                host: 'b',
                port: '1884',
                topic: 't',
                user: 'u',
                pass: 'leaked',
                format: '1',
            }),
        );
        bridgeState.secrets.set('ostrel_last_mqtt.pass', 'broker-pw');
        bridgeState.secrets.set('ostrel_last_mqtt.rtuPass', 'device-pw');
        await start();
        expect(input('mqtt-port').value).toBe('1884');
        expect(input('mqtt-pass').value).toBe('broker-pw');
        expect(input('mqtt-rtu-pass').value).toBe('device-pw');
        expect((input('mqtt-format') as unknown as HTMLSelectElement).value).toBe('1');
        expect(localStorage.getItem('ostrel_last_mqtt')).not.toContain('leaked');
    });

    it('keeps the note on passwords hidden while the credential store works', async () => {
        localStorage.setItem('ostrel_last_host', JSON.stringify({ host: '10.0.0.5' }));
        bridgeState.secrets.set('ostrel_last_host.pass', 'pw');
        bridgeState.answers.rtu_auth = 'tok';
        await start();
        expect(input('tcp-pass').value).toBe('pw');
        await connect();
        expect(session.kind).toBe('tcp');
        expect($('login-keyring-note').hidden).toBe(true);
    });

    it('says once that passwords will not be remembered when remembered ones cannot be read', async () => {
        localStorage.setItem('ostrel_last_host', JSON.stringify({ host: '10.0.0.5' }));
        localStorage.setItem(
            'ostrel_last_tb',
            JSON.stringify({ server: 'https://tb', user: 'u', device: 'd' }),
        );
        bridgeState.secretsFail = true;
        await start();
        expect($('login-keyring-note').hidden).toBe(false);
        expect($('login-keyring-note').textContent).toBe(NO_CREDENTIAL_STORE);
        expect(document.querySelectorAll('#login-screen .login-keyring-note')).toHaveLength(1);
        expect($('login-error').hidden).toBe(true);
    });

    it('says so on the login screen after a login whose password could not be stored', async () => {
        bridgeState.secretsFail = true;
        bridgeState.answers.rtu_auth = 'tok';
        await start();
        // Nothing remembered yet: nothing read, nothing to say.
        expect($('login-keyring-note').hidden).toBe(true);
        type('tcp-host', '10.0.0.5');
        await connect();
        expect(session.kind).toBe('tcp');
        $('disconnectBtn').click();
        await vi.advanceTimersByTimeAsync(0);
        expect($('login-screen').hidden).toBe(false);
        expect($('login-keyring-note').hidden).toBe(false);
    });

    it('does not remember passwords when the credential store fails, and still connects', async () => {
        bridgeState.secretsFail = true;
        bridgeState.answers.mqtt_connect = null;
        bridgeState.answers.mqtt_rpc = null;
        await start();
        expect(input('mqtt-port').value).toBe('1883');
        ($('login-tab-mqtt') as HTMLButtonElement).click();
        type('mqtt-host', 'broker');
        type('mqtt-topic', 'nodeq/rpc');
        type('mqtt-pass', 'bp');
        type('mqtt-rtu-pass', 'dp');
        await connect();
        expect(session.kind).toBe('mqtt');
        expect(bridgeState.calls[0]).toEqual({
            command: 'mqtt_connect',
            args: { host: 'broker', port: 1883, topic: 'nodeq/rpc', username: '', password: 'bp' },
        });
        const stored = localStorage.getItem('ostrel_last_mqtt') ?? '';
        expect(JSON.parse(stored)).toEqual({
            host: 'broker',
            port: '1883',
            topic: 'nodeq/rpc',
            user: '',
            format: '0',
        });
        expect(stored).not.toContain('dp');
    });

    it('connects with the Enter key in a field', async () => {
        bridgeState.answers.rtu_auth = 'tok';
        await start();
        type('tcp-host', 'h');
        input('tcp-pass').dispatchEvent(
            new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }),
        );
        await vi.advanceTimersByTimeAsync(0);
        expect(session.kind).toBe('tcp');
    });

    it('loads a JSON file into an offline session, and refuses one that is not JSON', async () => {
        await start();
        const picker = document.querySelector<HTMLInputElement>('#login-screen input[type=file]');
        if (picker === null) throw new Error('no file picker');
        const choose = (text: string) => {
            Object.defineProperty(picker, 'files', {
                value: [new File([text], 'c.json')],
                configurable: true,
            });
            picker.dispatchEvent(new Event('change'));
        };
        // Reading the file is real I/O in the test DOM: wait for its outcome.
        choose('{not json');
        await vi.waitFor(() => {
            expect($('login-error').textContent).toBe('El archivo no es un JSON válido');
        });
        expect(session.kind).toBeNull();
        choose('{"modem": {"apn": "x"}}');
        await vi.waitFor(() => {
            expect(session.kind).toBe('offline');
        });
        expect(session.offlineConfig()).toEqual({ modem: { apn: 'x' } });
        expect($('connText').textContent).toBe('OFFLINE');
    });
});

describe('connection check and connection lost', () => {
    async function loggedIn(): Promise<void> {
        bridgeState.answers.rtu_auth = 'tok';
        bridgeState.answers.rtu_get_status = { model: 4, version: 5000 };
        await start();
        type('tcp-host', 'h');
        await connect();
        expect($('frame').hidden).toBe(false);
    }

    /**
     * Only the frame's poll matters in these tests: the I/O page does not poll the status
     * (the Dashboard does, and takes the device as lost at its first failure). The page's
     * module would load in real time, in the middle of the fake polls, and its first load
     * reads the status once: load the module first, so the page mounts and reads at once and
     * cannot take an answer meant for the frame's poll.
     */
    async function onIoPage(): Promise<void> {
        await import('../pages/io');
        app.frame.openSection('io');
        await vi.advanceTimersByTimeAsync(0);
        expect(document.querySelector('[data-page="io"]')).not.toBeNull();
    }

    it('returns to the login screen after two failed polls in a row, with a 6 s countdown', async () => {
        await loggedIn();
        await onIoPage();
        bridgeState.answers.rtu_get_status = new Error('timed out');
        await vi.advanceTimersByTimeAsync(5000);
        expect($('frame').hidden).toBe(false);
        await vi.advanceTimersByTimeAsync(5000);
        expect($('frame').hidden).toBe(true);
        expect(session.kind).toBeNull();
        expect($('login-error').textContent).toBe('Se perdió la conexión con el equipo.');
        expect(connectButton().textContent).toBe('Reconectar (6s)');
        await vi.advanceTimersByTimeAsync(6000);
        expect(connectButton().textContent).toBe('Conectar');
    });

    it('keeps the session when failed polls are separated by a success', async () => {
        await loggedIn();
        await onIoPage();
        const answers = [new Error('x'), { version: 5000 }, new Error('x'), { version: 5000 }];
        bridgeState.answers.rtu_get_status = () => {
            const next = answers.shift();
            if (next instanceof Error) throw next;
            return next;
        };
        await vi.advanceTimersByTimeAsync(20000);
        expect(session.kind).toBe('tcp');
        expect($('frame').hidden).toBe(false);
    });

    it('disconnects to the login screen without a message', async () => {
        await loggedIn();
        $('disconnectBtn').click();
        expect(session.kind).toBeNull();
        expect($('login-screen').hidden).toBe(false);
        expect($('login-error').hidden).toBe(true);
        expect(connectButton().disabled).toBe(false);
    });
});

describe('login error mapping', () => {
    it.each([
        ['error sending request for url (http://1.2.3.4/api/v1/auth)', 'La URL no es correcta.'],
        ['dns error: failed to lookup address', 'La URL no es correcta.'],
        ['builder error: relative URL without a base', 'La URL no es correcta.'],
        ['Connection refused (os error 111)', 'La URL no es correcta.'],
        ['HTTP 404', 'El dispositivo no existe o el identificador no es correcto.'],
        [
            "Device with requested id wasn't found!",
            'El dispositivo no existe o el identificador no es correcto.',
        ],
        [
            'HTTP 401: {"status":401,"message":"Invalid username or password","errorCode":10}',
            'Usuario o contraseña inválidos.',
        ],
        ['Error: {"message":"Token has expired"}', 'Token has expired'],
        ['HTTP 401 {"message":""}', 'Usuario o contraseña inválidos.'],
        ['Unauthorized', 'Usuario o contraseña inválidos.'],
        ['{broken json', '{broken json'],
        ['Contraseña incorrecta', 'Contraseña incorrecta'],
        [
            'error decoding response body',
            'El equipo respondió algo que no se pudo leer. Probá de nuevo; si se repite, reiniciá el equipo.',
        ],
        [
            'request or response body error',
            'Se cortó la respuesta del equipo antes de terminar. Revisá la conexión y probá de nuevo.',
        ],
        [
            'builder error',
            'La dirección no es válida. Revisá que esté bien escrita (sin espacios).',
        ],
    ])('%s → %s', (message, shown) => {
        expect(loginErrorText(new Error(message))).toBe(shown);
    });
});
