// "Exportar JSON" and "Importar JSON" in serve mode: the whole configuration of a simulated
// device written to a file on disk through the page's own save dialog, compared with what the
// simulator reports, changed and imported back; imports the checks refuse; and the same round
// trip in an offline session.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { TEST_TIMEOUT_MS, appBinary } from './lib/harness.mjs';
import { DEVICE_MODULES, fileShapeOf } from './lib/configShape.mjs';
import { servedSuite } from './lib/suite.mjs';
import {
    assertNoSecret,
    chooseFile,
    clickDialogButton,
    loginTcp,
    recordDialogTitles,
    textOf,
    topDialog,
    typeInto,
    waitForDialog,
    waitForText,
    waitShown,
} from './lib/ui.mjs';

const limits = { timeout: TEST_TIMEOUT_MS };
const fixtures = fileURLToPath(new URL('fixtures/', import.meta.url));
const PASSWORD = 'archivo-77';

/** The members of the file, in the order the file keeps them. */
const FILE_KEYS = [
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
];

/** A program with a slave, a query bound to a telemetry variable and a calendar variable. */
const SCRIPT_WITH_SLAVE = [
    '// nivel del tanque (año 2026)',
    'slave(modbus_tcp_lan, 192.168.1.10, 502, 1, 30, big_endian) {',
    '    telemetry int nivel = query(holding_registers, 4, r);',
    '}',
    'calendar int apertura = 5;',
    'task { delay(1000); }',
    '',
].join('\n');

/**
 * `script_compile` as the core answers it, asked through `--batch` (not through the page,
 * whose reading of the answer is what is under test).
 */
function coreCompile(source) {
    const line = JSON.stringify({ command: 'script_compile', args: { source } });
    return new Promise((resolve, reject) => {
        const child = execFile(
            appBinary,
            ['--batch'],
            { env: { ...process.env, QT_QPA_PLATFORM: 'offscreen' }, timeout: 60000 },
            (error, stdout, stderr) => {
                if (error) {
                    reject(new Error(`--batch failed: ${error.message}\n${stderr}`));
                    return;
                }
                const answer = JSON.parse(stdout.trim().split('\n').at(-1));
                if (!answer.ok) reject(new Error(`script_compile failed: ${answer.error}`));
                else resolve(answer.result);
            },
        );
        child.stdin.end(line + '\n');
    });
}

const suite = servedSuite('ostrel-e2e-config-', PASSWORD);
const served = suite.served;
let dir;

suite.setUp(() => {
    dir = path.join(served.base, 'files');
    fs.mkdirSync(dir);
});

function newDevice() {
    return suite.device();
}

/** The whole configuration as the simulator reports it, in the file's shape. */
async function deviceConfiguration(device) {
    const read = Object.fromEntries(
        await Promise.all(DEVICE_MODULES.map(async (m) => [m, await device.config(m)])),
    );
    return fileShapeOf(read);
}

/** "Importar JSON" of `file`; fails with the dialog's text when the import is refused. */
async function importFrom(page, file) {
    await chooseFile(page, '#btn-import-json', file);
    // The review of what changes comes first; every changed module is ticked.
    await waitForDialog(page, 'Revisar importación');
    await page.click('#import-review-apply');
    const outcome = await Promise.race([
        waitForText(page, '#toast', 'Configuración importada correctamente.').then(() => null),
        waitForDialog(page, 'Error al importar'),
    ]);
    assert.equal(outcome, null, `the import failed: ${JSON.stringify(outcome)}`);
}

/**
 * "Exportar JSON" up to the written file: the page's save dialog refuses a relative path,
 * then takes `file`. Resolves with the file's text once the page says it is exported.
 */
async function exportTo(page, file) {
    await page.click('#btn-export-json');
    const dialog = await waitForDialog(page, 'Guardar archivo');
    assert.deepEqual(dialog.buttons, ['Cancelar', 'Guardar']);
    // A full path is proposed: in the app's home (a fresh one has no downloads folder), or
    // in the folder of the last export of this page.
    const proposed = await page.$eval('#save-dialog-path', (n) => n.value);
    const home = path.join(served.base, 'app', 'home');
    assert.equal(path.basename(proposed), 'rtu-config.json');
    assert.ok([home, path.dirname(file)].includes(path.dirname(proposed)), proposed);
    await waitForText(page, '#save-dialog-where', `Se guardará en la carpeta ${path.dirname(proposed)}`);
    // A bare name is refused, saying why.
    await typeInto(page, '#save-dialog-path', 'rtu-config.json');
    await page.click('#save-dialog-ok');
    await waitForText(page, '#save-dialog-error', /^La ruta debe ser absoluta/);
    assert.equal(fs.existsSync(path.join(served.base, 'app', 'home', 'rtu-config.json')), false);

    await typeInto(page, '#save-dialog-path', file);
    await page.click('#save-dialog-ok');
    await waitShown(page, '#save-dialog', false);
    await waitForText(page, '#toast', 'Configuración exportada.');
    return fs.readFileSync(file, 'utf8');
}

test('the export writes the device configuration to the chosen file', limits, async () => {
    const device = await newDevice();
    // Values that differ from a new device's, the MQTT certificate among them (read apart).
    const mqtt = await device.config('mqtt');
    await device.post('config/mqtt', {
        mqtt: {
            ...mqtt,
            uri: 'mqtt://broker.e2e:1883',
            certificate: '-----BEGIN CERT-----\nAAA=',
        },
    });
    await device.post('config/sms', {
        sms: { phones: ['+5491100000001'], messages: [], incoming: 1 },
    });
    await device.post('config/info', {
        info: { title: 'Exportado', version: 'e2e' },
    });

    const page = await served.newPage();
    await loginTcp(page, device.host, PASSWORD);
    const dialogs = await recordDialogTitles(page);
    const file = path.join(dir, 'desde el equipo ñ.json');
    const text = await exportTo(page, file);

    const written = JSON.parse(text);
    assert.equal(text, JSON.stringify(written, null, 2), 'two-blank indentation');
    assert.deepEqual(Object.keys(written), FILE_KEYS, 'the members, in order');
    assert.deepEqual(written, await deviceConfiguration(device));
    assert.equal(written.mqtt.certificate, '-----BEGIN CERT-----\nAAA=');
    assert.equal(written.info.title, 'Exportado');
    // The whole read showed its progress dialog, which is gone again.
    assert.deepEqual((await dialogs.get()).slice(0, 2), [
        'Exportando configuración',
        'Guardar archivo',
    ]);
    assert.equal(await topDialog(page), null, 'no dialog is left open');
    assertNoSecret(text, served.secrets, 'the exported file');
    await page.close();
});

test('an exported file, changed on disk, imports back into the device', limits, async () => {
    const device = await newDevice();
    const page = await served.newPage();
    await loginTcp(page, device.host, PASSWORD);
    const file = path.join(dir, 'ida-y-vuelta.json');
    const exported = JSON.parse(await exportTo(page, file));

    const changed = structuredClone(exported);
    changed.info = { title: 'Importado', version: 'v2' };
    changed.ntp.timezone = -5;
    changed.modbus.slave_id = 7;
    changed.sms.phones = ['+5491100000002'];
    fs.writeFileSync(file, JSON.stringify(changed, null, 2));

    await importFrom(page, file);
    assert.deepEqual(await deviceConfiguration(device), changed);
    // The page was drawn again from the device.
    await waitForText(page, '#dash-tz', 'Huso horario: GMT -5');
    await page.waitForFunction(
        () => document.querySelector('#dash-sw-title')?.value === 'Importado',
        { timeout: 10000 },
    );
    await page.close();
});

test(
    "a script source in the file reaches the device as the compiler's upload fields",
    limits,
    async () => {
        const compiled = await coreCompile(SCRIPT_WITH_SLAVE);
        assert.equal(compiled.success, true, JSON.stringify(compiled.errors));
        const { fields } = compiled;
        for (const table of ['slaves', 'queries', 'named', 'calendar']) {
            assert.equal(fields[table].length, 1, `one ${table} record`);
            assert.equal(typeof fields[table][0], 'string', `${table} holds base64 records`);
        }

        const device = await newDevice();
        const page = await served.newPage();
        await loginTcp(page, device.host, PASSWORD);
        const file = path.join(dir, 'con-script.json');
        const exported = JSON.parse(await exportTo(page, file));
        assert.notEqual(exported.script.asm, fields.asm, 'the device starts with another program');
        const withSource = structuredClone(exported);
        withSource.script._source = SCRIPT_WITH_SLAVE;
        fs.writeFileSync(file, JSON.stringify(withSource, null, 2));

        await importFrom(page, file);
        const script = await device.config('script');
        // The file's other script members stay; the six fields are exactly the compiler's; the
        // source itself is not stored beside them (the device keeps it packed in `code`).
        assert.deepEqual(script, { ...exported.script, ...fields });
        assert.equal('_source' in script, false);
        const slaves = await device.get('slaves');
        assert.equal(slaves[0]?.iface, 1, `the device polls the slave: ${JSON.stringify(slaves)}`);

        // Exported again, the file carries the program and no source that could go stale.
        const again = JSON.parse(await exportTo(page, path.join(dir, 'con-script-2.json')));
        assert.deepEqual(again.script, script);
        await page.close();
    },
);

test('imports the checks refuse write nothing', { ...limits, concurrency: true }, async (t) => {
    const device = await newDevice();
    const before = await deviceConfiguration(device);
    const broken = 'int a;\nb = 1;\n';
    const brokenAnswer = await coreCompile(broken);
    assert.equal(brokenAnswer.success, false);
    assert.ok(brokenAnswer.errors.length > 0);
    const cases = [
        {
            what: 'a script source that does not compile',
            change: (c) => {
                c.script._source = broken;
                c.info.title = 'No debe llegar';
            },
            dialog: 'Error al importar',
            text: [
                'El script incluido en el JSON no compila — no se puede importar la configuración.',
                '',
                ...brokenAnswer.errors.map((e) => `Línea ${e.line}: ${e.message}`),
            ].join('\n'),
            answer: 'Aceptar',
        },
        {
            what: 'a file that is not JSON',
            file: path.join(fixtures, 'not-json.json'),
            dialog: 'Error al importar',
            text: 'El archivo no es un JSON válido.',
            answer: 'Aceptar',
        },
        {
            what: 'modem and LoRa both on at start-up (one socket)',
            change: (c) => {
                c.modem.on_at_startup = 1;
                c.lora.on_at_startup = 1;
            },
            review: true,
            dialog: 'Error al importar',
            text: 'El JSON configura tanto el módem celular como el módulo LoRa para encenderse al arrancar, pero ambos comparten el mismo zócalo físico — no pueden estar instalados los dos a la vez. Se cancela la importación.',
            answer: 'Aceptar',
        },
        {
            what: 'another LAN set-up than the one the session uses, cancelled',
            change: (c) => {
                c.wifi_sta.ethernet = 1;
                c.info.title = 'No debe llegar';
            },
            review: true,
            dialog: 'Advertencia',
            text: 'El JSON incluye una configuración distinta de la red (WiFi/Ethernet), el mismo canal por el que está conectado ahora mismo. Es probable que al aplicar estos cambios se pierda la conexión con el equipo. ¿Querés continuar de todos modos?',
            answer: 'Cancelar',
        },
    ];
    await Promise.all(
        cases.map((c, i) =>
            t.test(c.what, async () => {
                let file = c.file;
                if (c.change) {
                    const config = structuredClone(before);
                    c.change(config);
                    file = path.join(dir, `rechazado-${i}.json`);
                    fs.writeFileSync(file, JSON.stringify(config, null, 2));
                }
                const page = await served.newPage();
                await loginTcp(page, device.host, PASSWORD);
                await chooseFile(page, '#btn-import-json', file);
                if (c.review) {
                    // The checks run on what the review lets through.
                    await waitForDialog(page, 'Revisar importación');
                    await page.click('#import-review-apply');
                }
                const dialog = await waitForDialog(page, c.dialog);
                assert.equal(dialog.text, c.text);
                await clickDialogButton(page, c.answer);
                await page.waitForFunction(() => !document.querySelector('[role="dialog"]'), {
                    timeout: 5000,
                });
                assert.notEqual(
                    await textOf(page, '#toast'),
                    'Configuración importada correctamente.',
                );
                await page.close();
            }),
        ),
    );
    assert.deepEqual(await deviceConfiguration(device), before, 'the device is unchanged');
});

test('offline: a loaded file exports unchanged, and an import replaces it', limits, async () => {
    const page = await served.newPage();
    const fixture = path.join(fixtures, 'offline-config.json');
    await chooseFile(page, '#btn-login-load-json', fixture);
    await waitShown(page, '#frame');

    const file = path.join(dir, 'offline.json');
    const text = await exportTo(page, file);
    assert.deepEqual(JSON.parse(text), JSON.parse(fs.readFileSync(fixture, 'utf8')));

    const other = {
        ntp: { iface: 0, server: 'pool.ntp.org', timezone: 4 },
        info: { title: 'Otro', version: '9' },
    };
    fs.writeFileSync(file, JSON.stringify(other));
    await chooseFile(page, '#btn-import-json', file);
    await waitForText(page, '#dash-tz', 'Huso horario: GMT +4');
    await page.waitForFunction(() => document.querySelector('#dash-sw-title')?.value === 'Otro', {
        timeout: 10000,
    });
    assert.equal(await textOf(page, '#connText'), 'OFFLINE');
    assert.equal(await topDialog(page), null, 'an offline import makes no checks');
    await page.close();
});
