import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DeviceConstants as C } from '../generated/deviceConstants';
import type { JsonObject } from '../model/json';
import { CommandLimiter } from '../session/limiter';
import { DeviceSession } from '../session/session';
import { answeringInvoker } from '../session/testing/fakeInvoker';
import { bridgeState, resetBridge } from '../shell/testing/fakeBridge';
import { deepEqual } from './deepEqual';
import { prepareImport, type ImportDialogs } from './importChecks';
import { readWholeConfiguration } from './wholeConfig';
import { configurationText, exportConfiguration, importConfigurationFile } from './index';
import { session as appSession } from '../session';

vi.mock('../bridge', async () => (await import('../shell/testing/fakeBridge')).fakeBridgeModule);

interface Call {
    command: string;
    args: Record<string, unknown>;
}

const quiet = { debug: () => undefined, error: () => undefined };

/** A session of `kind` over a core answering from `answers`. */
async function sessionOf(
    kind: 'tcp' | 'thingsboard' | 'bt' | 'mqtt',
    answers: Record<string, unknown>,
) {
    const calls: Call[] = [];
    const invoke = answeringInvoker(
        { rtu_auth: 'tok', tb_login: 'j', tb_rpc_twoway: {}, ...answers },
        calls,
    );
    const s = new DeviceSession({ invoke, limiter: new CommandLimiter(invoke, quiet) });
    if (kind === 'tcp') await s.openTcp('h', 'p');
    if (kind === 'thingsboard')
        await s.openThingsBoard({
            serverUrl: 'https://tb',
            username: 'u',
            password: 'p',
            deviceId: 'd',
        });
    if (kind === 'bt') await s.openBt('AA', 'p');
    if (kind === 'mqtt')
        await s.openMqtt({
            host: 'b',
            port: 1,
            topic: 't',
            format: 0,
            brokerUser: '',
            brokerPassword: '',
            devicePassword: '',
        });
    calls.length = 0;
    return { session: s, calls };
}

/** Dialogs that record what they were asked and answer `confirmAnswer`. */
function recordingDialogs(confirmAnswer = true) {
    const shown: string[] = [];
    const dialogs: ImportDialogs = {
        error: (text) => {
            shown.push(`error: ${text}`);
            return Promise.resolve();
        },
        warning: (text) => {
            shown.push(`warning: ${text}`);
            return Promise.resolve();
        },
        confirm: (text) => {
            shown.push(`confirm: ${text}`);
            return Promise.resolve(confirmAnswer);
        },
    };
    return { shown, dialogs };
}

const neverCompile = (): Promise<unknown> => Promise.reject(new Error('the compiler must not run'));

/** A `script_compile` answer: a failed compile when `errors` are given, else one with `fields`. */
function compileAnswer(part: {
    fields?: JsonObject;
    errors?: { message: string; line: number }[];
}) {
    const success = part.errors === undefined;
    return {
        success,
        bytecode: [],
        errors: part.errors ?? [],
        named: [],
        calendar: [],
        slaves: [],
        queries: [],
        aliases: [],
        variables: [],
        stats: { asmBytes: 1, asmPercent: 0, variablesPercent: 0 },
        listing: [],
        ...(success
            ? {
                  fields: { slaves: [], queries: [], named: [], calendar: [], ...part.fields },
                  packedSourceBytes: 2,
              }
            : {}),
    };
}

/** A status that tells the WAN module type. */
const statusWith = (moduleType: number) => ({ info_modem: { module_type: moduleType } });

describe('deep equality', () => {
    it.each([
        [1, 1, true],
        ['a', 'a', true],
        [null, null, true],
        [0, false, false],
        [null, {}, false],
        [[1, [2, 3]], [1, [2, 3]], true],
        [[1, 2], [2, 1], false],
        [[1], [1, 1], false],
        [{ a: 1, b: { c: [1] } }, { b: { c: [1] }, a: 1 }, true],
        [{ a: 1 }, { a: 1, b: undefined }, false],
        [{ a: undefined }, { b: undefined }, false],
        [{}, [], false],
        [{ 0: 'x' }, ['x'], false],
    ])('%j vs %j → %s', (a, b, equal) => {
        expect(deepEqual(a, b)).toBe(equal);
        expect(deepEqual(b, a)).toBe(equal);
    });
});

describe('whole configuration read', () => {
    const modules: Record<string, unknown> = {
        wifi: { wifi_ap: { enabled: 1 }, wifi_sta: { ethernet: 0 } },
        lora: { band: 4 },
        modem: { apn: 'a' },
        mqtt: { uri: 'mqtts://b:8883' },
        mqtt_cert: { certificate: 'PEM' },
        ntp: { timezone: -3 },
        serial: {},
        modbus: {},
        sms: { phones: [] },
        bt: { name: 'NodeQ' },
        io: {},
        script: { run: 1 },
        info: { title: 't' },
    };

    it('reads every module in order with its label, adds the certificate, clears the export flag', async () => {
        const { session, calls } = await sessionOf('tcp', {
            rtu_get_config: (a: Record<string, unknown>) =>
                structuredClone(modules[String(a.module)]),
        });
        const progress: string[] = [];
        let flagDuringRead = false;
        const config = await readWholeConfiguration(session, (label, i, n) => {
            flagDuringRead ||= session.exportInProgress;
            progress.push(`${label} ${String(i)}/${String(n)}`);
        });
        expect(progress).toEqual([
            'Wi-Fi 1/12',
            'LoRa 2/12',
            'Módem 3/12',
            'MQTT 4/12',
            'NTP 5/12',
            'Serial 6/12',
            'Modbus 7/12',
            'SMS 8/12',
            'Bluetooth 9/12',
            'Entradas/salidas 10/12',
            'Script 11/12',
            'Información 12/12',
        ]);
        expect(calls.map((c) => c.args.module)).toEqual([
            'wifi',
            'lora',
            'modem',
            'mqtt',
            'ntp',
            'serial',
            'modbus',
            'sms',
            'bt',
            'io',
            'script',
            'info',
            'mqtt_cert',
        ]);
        expect(flagDuringRead).toBe(true);
        expect(session.exportInProgress).toBe(false);
        expect(Object.keys(config)).toEqual([
            'wifi_ap',
            'wifi_sta',
            'lora',
            'modem',
            'mqtt',
            'ntp',
            'serial',
            'modbus',
            'sms',
            'bluetooth',
            'io',
            'script',
            'info',
        ]);
        expect(config.mqtt).toEqual({ uri: 'mqtts://b:8883', certificate: 'PEM' });
        expect(config.bluetooth).toEqual({ name: 'NodeQ' });
    });

    it('still gives a file when the certificate read fails', async () => {
        const { session } = await sessionOf('tcp', {
            rtu_get_config: (a: Record<string, unknown>) => {
                if (a.module === 'mqtt_cert') throw new Error('404');
                return a.module === 'mqtt' ? { uri: 'u', certificate: 'old' } : {};
            },
        });
        const config = await readWholeConfiguration(session, () => undefined);
        expect(config.mqtt).toEqual({ uri: 'u', certificate: 'old' });
    });

    it('ends with the failure of a module read, clearing the export flag', async () => {
        const { session } = await sessionOf('tcp', {
            rtu_get_config: (a: Record<string, unknown>) => {
                if (a.module === 'sms') throw new Error('timed out');
                return {};
            },
        });
        await expect(readWholeConfiguration(session, () => undefined)).rejects.toThrow('timed out');
        expect(session.exportInProgress).toBe(false);
    });
});

describe('import checks', () => {
    it('compiles a script source and lays the upload fields over the file script, without the source', async () => {
        const { session } = await sessionOf('tcp', {
            rtu_get_status: statusWith(C.MODEM_DEVICE_BG96),
        });
        const { shown, dialogs } = recordingDialogs();
        const fields = {
            asm: 'AQ==',
            code: 'CQA=',
            slaves: ['AAEC'],
            queries: [],
            named: ['bmFtZQ=='],
            calendar: [],
        };
        const compile = vi.fn(() => Promise.resolve(compileAnswer({ fields })));
        const out = await prepareImport(
            session,
            { script: { _source: 'x = 1;', run: 1, asm: 'old', slaves: [{ iface: 1 }] } },
            dialogs,
            compile,
        );
        expect(compile).toHaveBeenCalledWith('x = 1;');
        expect(out).toEqual({ script: { run: 1, ...fields } });
        expect(shown).toEqual([]);
    });

    it('refuses a script that does not compile, listing the errors', async () => {
        const { session, calls } = await sessionOf('tcp', {});
        const { shown, dialogs } = recordingDialogs();
        const compile = () =>
            Promise.resolve(
                compileAnswer({
                    errors: [
                        { message: 'falta ;', line: 3 },
                        { message: 'x no declarada', line: 7 },
                    ],
                }),
            );
        expect(
            await prepareImport(session, { script: { _source: 'mal' } }, dialogs, compile),
        ).toBeNull();
        expect(shown).toEqual([
            'error: El script incluido en el JSON no compila — no se puede importar la configuración.\n\nLínea 3: falta ;\nLínea 7: x no declarada',
        ]);
        expect(calls).toEqual([]);
    });

    it('ends the import on a compiler answer of another shape, writing nothing', async () => {
        const { session, calls } = await sessionOf('tcp', {});
        const { shown, dialogs } = recordingDialogs();
        // The upload fields at the top level instead of under `fields`.
        const { fields, ...flat } = compileAnswer({ fields: { asm: 'AQ==', code: '' } });
        const compile = () => Promise.resolve({ ...flat, ...(fields as object) });
        await expect(
            prepareImport(session, { script: { _source: 'x = 1;' } }, dialogs, compile),
        ).rejects.toThrow('Respuesta inesperada del compilador');
        expect(shown).toEqual([]);
        expect(calls).toEqual([]);
    });

    it('writes a file whose script source is blank without compiling it, leaving the source out', async () => {
        const { session } = await sessionOf('tcp', {
            rtu_get_status: statusWith(C.MODEM_DEVICE_EG91),
        });
        const file = { script: { _source: '  \n', run: 0, code: 'keep' }, info: { title: 't' } };
        expect(
            await prepareImport(session, file, recordingDialogs().dialogs, neverCompile),
        ).toEqual({ script: { run: 0, code: 'keep' }, info: { title: 't' } });
        expect(file.script._source).toBe('  \n');
    });

    it('refuses a modem and a LoRa radio both on at start-up', async () => {
        const { session } = await sessionOf('tcp', {});
        const { shown, dialogs } = recordingDialogs();
        const out = await prepareImport(
            session,
            { modem: { on_at_startup: 1 }, lora: { on_at_startup: 1 } },
            dialogs,
            neverCompile,
        );
        expect(out).toBeNull();
        expect(shown[0]).toMatch(
            /^error: El JSON configura tanto el módem celular como el módulo LoRa/,
        );
    });

    it('refuses LTE for a BG96 modem, naming both', async () => {
        const { session } = await sessionOf('tcp', {
            rtu_get_status: statusWith(C.MODEM_DEVICE_BG96),
        });
        const { shown, dialogs } = recordingDialogs();
        const file = { modem: { on_at_startup: 1, network: C.MODEM_NETWORK_LTE } };
        expect(await prepareImport(session, file, dialogs, neverCompile)).toBeNull();
        expect(shown).toEqual([
            'error: El JSON configura el módem en modo "LTE", que no es compatible con el módem instalado en este equipo (BG96). Se cancela la importación.',
        ]);
    });

    it('reads a missing modem network as GSM (0), and names an unknown one by its code', async () => {
        const { session } = await sessionOf('tcp', {
            rtu_get_status: statusWith(C.MODEM_DEVICE_EG915U),
        });
        const first = recordingDialogs();
        const file = { modem: { on_at_startup: 1 } };
        expect(await prepareImport(session, file, first.dialogs, neverCompile)).toEqual(file);
        expect(first.shown).toEqual([]);

        const second = recordingDialogs();
        const other = { modem: { on_at_startup: 1, network: 9 } };
        expect(await prepareImport(session, other, second.dialogs, neverCompile)).toBeNull();
        expect(second.shown[0]).toContain('en modo "red 9", que no es compatible');
        expect(second.shown[0]).toContain('(EG915U)');
    });

    it('reads the WAN module once when it is not known yet, and warns when it stays unknown', async () => {
        const { session, calls } = await sessionOf('tcp', {
            rtu_get_status: new Error('timed out'),
        });
        const { shown, dialogs } = recordingDialogs();
        const out = await prepareImport(
            session,
            { modem: { on_at_startup: 1, network: 0 } },
            dialogs,
            neverCompile,
        );
        expect(calls.map((c) => c.command)).toEqual(['rtu_get_status']);
        expect(out).not.toBeNull();
        expect(shown[0]).toMatch(
            /^warning: El JSON incluye configuración de módem, pero no se pudo determinar/,
        );
    });

    it.each([
        [
            C.MODEM_DEVICE_EG915U,
            'error: El JSON incluye configuración LoRa, pero este equipo tiene un módem celular instalado (EG915U), no un módulo LoRa. Se cancela la importación.',
            false,
        ],
        [
            C.MODEM_DEVICE_EMPTY,
            'warning: El JSON incluye configuración LoRa, pero no se pudo determinar con certeza si este equipo tiene un módulo LoRa instalado (o no tiene ninguno). Se va a importar de todos modos; esta parte de la configuración podría no tener efecto.',
            true,
        ],
    ])('checks LoRa against module %i', async (type, message, imported) => {
        const { session } = await sessionOf('tcp', { rtu_get_status: statusWith(type) });
        await session.getStatus();
        const { shown, dialogs } = recordingDialogs();
        const out = await prepareImport(
            session,
            { lora: { on_at_startup: 1 } },
            dialogs,
            neverCompile,
        );
        expect(shown).toEqual([message]);
        expect(out !== null).toBe(imported);
    });

    it('accepts LoRa on a LoRa radio and a modem network the modem supports', async () => {
        for (const [type, file] of [
            [C.MODEM_DEVICE_RAK, { lora: { on_at_startup: 1 } }],
            [C.MODEM_DEVICE_LORA_UNKNOWN, { lora: { on_at_startup: 1 } }],
            [C.MODEM_DEVICE_EG91, { modem: { on_at_startup: 1, network: C.MODEM_NETWORK_WCDMA } }],
        ] as const) {
            const { session } = await sessionOf('tcp', { rtu_get_status: statusWith(type) });
            const { shown, dialogs } = recordingDialogs();
            expect(await prepareImport(session, file, dialogs, neverCompile)).toEqual(file);
            expect(shown).toEqual([]);
        }
    });

    it('raises no channel warning for the same Bluetooth settings in another key order', async () => {
        const { session } = await sessionOf('bt', {
            bt_rpc: (a: Record<string, unknown>) =>
                a.method === 'getConfig' ? { pin: 1234, name: 'N', enabled: 1 } : statusWith(7),
        });
        const { shown, dialogs } = recordingDialogs();
        const file = { bluetooth: { enabled: 1, name: 'N', pin: 1234 } };
        expect(await prepareImport(session, file, dialogs, neverCompile)).toEqual(file);
        expect(shown).toEqual([]);
    });

    it('asks before changing the network of a local-network session; "Cancelar" ends the import', async () => {
        const { session } = await sessionOf('tcp', {
            rtu_get_status: statusWith(7),
            rtu_get_config: { wifi_ap: { enabled: 0 }, wifi_sta: { ip: '1.1.1.1' } },
        });
        const { shown, dialogs } = recordingDialogs(false);
        // Only the member the file carries is compared: wifi_ap is equal.
        expect(
            await prepareImport(session, { wifi_ap: { enabled: 0 } }, dialogs, neverCompile),
        ).not.toBeNull();
        expect(
            await prepareImport(session, { wifi_sta: { ip: '2.2.2.2' } }, dialogs, neverCompile),
        ).toBeNull();
        expect(shown).toEqual([
            'confirm: El JSON incluye una configuración distinta de la red (WiFi/Ethernet), el mismo canal por el que está conectado ahora mismo. Es probable que al aplicar estos cambios se pierda la conexión con el equipo. ¿Querés continuar de todos modos?',
        ]);
    });

    it('compares MQTT with its certificate over ThingsBoard, and counts a failed read as a difference', async () => {
        const current = { uri: 'u' };
        const { session } = await sessionOf('thingsboard', {
            tb_rpc_twoway: (a: Record<string, unknown>) => {
                if (a.method === 'getStatus') return statusWith(7);
                return a.params === 'mqtt_cert' ? { certificate: 'PEM' } : current;
            },
        });
        const { shown, dialogs } = recordingDialogs(true);
        expect(
            await prepareImport(
                session,
                { mqtt: { uri: 'u', certificate: 'PEM' } },
                dialogs,
                neverCompile,
            ),
        ).not.toBeNull();
        expect(shown).toEqual([]);

        const failing = await sessionOf('mqtt', {
            mqtt_rpc: (a: Record<string, unknown>) => {
                if (a.method === 'getConfig') throw new Error('timed out');
                return a.method === 'getStatus' ? statusWith(7) : null;
            },
        });
        const second = recordingDialogs(true);
        expect(
            await prepareImport(
                failing.session,
                { mqtt: { uri: 'u' } },
                second.dialogs,
                neverCompile,
            ),
        ).not.toBeNull();
        expect(second.shown[0]).toContain('distinta de MQTT, el mismo canal');
    });
});

describe('export and import from the frame', () => {
    beforeEach(() => {
        resetBridge();
    });

    afterEach(async () => {
        await appSession.close();
        document.body.replaceChildren();
    });

    it('writes the offline configuration with two-blank indentation to the chosen path', async () => {
        appSession.openOffline({ modem: { apn: 'x' } });
        const { fakeBridgeModule } = await import('../shell/testing/fakeBridge');
        fakeBridgeModule.saveDialog.mockResolvedValueOnce('/tmp/out.json');
        await exportConfiguration();
        expect(fakeBridgeModule.saveDialog).toHaveBeenCalledWith({
            defaultPath: 'rtu-config.json',
            filters: [{ name: 'JSON', extensions: ['json'] }],
        });
        expect(bridgeState.calls).toEqual([
            {
                command: 'write_text_file',
                args: {
                    path: '/tmp/out.json',
                    contents: '{\n  "modem": {\n    "apn": "x"\n  }\n}',
                },
            },
        ]);
        expect(configurationText({ a: [1] })).toBe('{\n  "a": [\n    1\n  ]\n}');
    });

    it('writes nothing when the save dialog is cancelled', async () => {
        appSession.openOffline();
        await exportConfiguration();
        expect(bridgeState.calls).toEqual([]);
    });

    it('replaces the offline configuration with an imported file, clearing the dirty flag', async () => {
        appSession.openOffline();
        await appSession.setConfig('io', { io: {} });
        const generation = appSession.offlineGeneration;
        const imported: JsonObject = { modem: { on_at_startup: 1 }, lora: { on_at_startup: 1 } };
        await importConfigurationFile(new Blob([JSON.stringify(imported)]));
        expect(appSession.offlineConfig()).toEqual(imported);
        expect(appSession.offlineDirty).toBe(false);
        expect(appSession.offlineGeneration).toBe(generation + 1);
    });

    it('after the review, keeps a restore point and writes the ticked modules in one setConfig of module "wifi"', async () => {
        const device: Record<string, unknown> = {
            wifi: { wifi_ap: { ssid: 'ap' }, wifi_sta: { ssid: 'planta' } },
            modem: { on_at_startup: 0, network: C.MODEM_NETWORK_GSM, apn: 'viejo' },
            io: { green_led: 0 },
        };
        bridgeState.answers = {
            rtu_auth: 'tok',
            rtu_get_status: statusWith(C.MODEM_DEVICE_EG91),
            rtu_get_config: (args: Record<string, unknown>) => device[String(args.module)] ?? {},
            restore_point_write: '20270103T235005123Z-1a2b3c',
            rtu_set_config: null,
        };
        await appSession.openTcp('h', 'p');
        const file = {
            modem: { on_at_startup: 1, network: C.MODEM_NETWORK_LTE, apn: 'viejo' },
            io: { green_led: 1 },
        };
        const importing = importConfigurationFile(new Blob([JSON.stringify(file)]));
        await vi.waitFor(() => {
            expect(document.querySelector('#import-review')).not.toBeNull();
        });
        const rows = [...document.querySelectorAll('#import-review [data-field]')].map(
            (row) =>
                `${row.closest<HTMLElement>('[data-module]')?.dataset.module ?? ''}.${(row as HTMLElement).dataset.field ?? ''}`,
        );
        expect(rows).toEqual(['modem.on_at_startup', 'modem.network', 'io.green_led']);
        document.querySelector<HTMLInputElement>('[data-module-check="io"]')?.click();
        document.querySelector<HTMLButtonElement>('#import-review-apply')?.click();
        await importing;
        const commands = bridgeState.calls.map((c) => c.command);
        expect(commands.indexOf('restore_point_write')).toBeGreaterThan(-1);
        expect(commands.indexOf('restore_point_write')).toBeLessThan(
            commands.indexOf('rtu_set_config'),
        );
        const point = bridgeState.calls.find((c) => c.command === 'restore_point_write');
        expect(point?.args).toMatchObject({
            identity: 'tcp:h',
            reason: 'import',
            contents: { modem: device.modem, io: device.io, wifi_sta: { ssid: 'planta' } },
        });
        expect(bridgeState.calls.at(-1)).toEqual({
            command: 'rtu_set_config',
            args: { host: 'h', token: 'tok', module: 'wifi', data: { modem: file.modem } },
        });
    });

    it('writes nothing when the file matches the device', async () => {
        bridgeState.answers = {
            rtu_auth: 'tok',
            rtu_get_config: (args: Record<string, unknown>) =>
                args.module === 'modem' ? { apn: 'x', pin: 1234 } : {},
        };
        await appSession.openTcp('h', 'p');
        const importing = importConfigurationFile(
            new Blob([JSON.stringify({ modem: { pin: 1234, apn: 'x' } })]),
        );
        await vi.waitFor(() => {
            expect(document.querySelector('.modal')?.textContent).toContain(
                'El archivo coincide con la configuración del equipo.',
            );
        });
        document.querySelector<HTMLButtonElement>('.modal-actions button')?.click();
        await importing;
        const commands = bridgeState.calls.map((c) => c.command);
        expect(commands).not.toContain('rtu_set_config');
        expect(commands).not.toContain('restore_point_write');
    });

    it('writes nothing when the review is cancelled', async () => {
        bridgeState.answers = { rtu_auth: 'tok', rtu_get_config: {} };
        await appSession.openTcp('h', 'p');
        const importing = importConfigurationFile(
            new Blob([JSON.stringify({ modem: { apn: 'nuevo' } })]),
        );
        await vi.waitFor(() => {
            expect(document.querySelector('#import-review-cancel')).not.toBeNull();
        });
        document.querySelector<HTMLButtonElement>('#import-review-cancel')?.click();
        await importing;
        const commands = bridgeState.calls.map((c) => c.command);
        expect(commands).not.toContain('rtu_set_config');
        expect(commands).not.toContain('restore_point_write');
    });

    it('says so when the file is not JSON', async () => {
        appSession.openOffline();
        const importing = importConfigurationFile(new Blob(['nope']));
        await vi.waitFor(() => {
            expect(document.querySelector('.modal')?.textContent).toContain(
                'El archivo no es un JSON válido.',
            );
        });
        document.querySelector<HTMLButtonElement>('.modal-actions button')?.click();
        await importing;
        expect(appSession.offlineConfig()).toHaveProperty('modem');
    });
});
