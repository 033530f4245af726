// "Revisar importación", "Comparar con archivo" and the restore points in serve mode, against
// two simulators: a file made from one device imported into the other shows exactly the fields
// that differ and writes only the ticked modules (read back through `--batch`); passwords are
// never shown; the script is compared as text; an identical file writes nothing; a restore
// point is kept before every import, restores the device, outlives the app and is dropped as
// the oldest automatic one past twenty.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { DEVICE_MODULES, fileShapeOf } from './lib/configShape.mjs';
import { TEST_TIMEOUT_MS, appBinary, isolatedEnv, makeHome } from './lib/harness.mjs';
import { firmwareImage, startFirmwareServer } from './lib/firmware.mjs';
import { openPage, saveAs } from './lib/pages.mjs';
import { compileWithCli, uploadScript } from './lib/script.mjs';
import { startServed } from './lib/served.mjs';
import { startSim } from './lib/sim.mjs';
import {
    assertNoSecret,
    chooseFile,
    clickDialogButton,
    loginTcp,
    typeInto,
    waitForDialog,
    waitForText,
    waitShown,
} from './lib/ui.mjs';

const limits = { timeout: TEST_TIMEOUT_MS };
const PASSWORD = 'revision-clave-8';

let served;
let dir;
const sims = [];

before(async () => {
    served = await startServed({ prefix: 'ostrel-e2e-review-' });
    served.secrets.push(PASSWORD);
    dir = path.join(served.base, 'files');
    fs.mkdirSync(dir);
}, limits);

after(async () => {
    for (const s of sims) await s.stop();
    await served?.stop();
}, limits);

async function newDevice() {
    const device = await startSim(PASSWORD);
    sims.push(device);
    await device.login(PASSWORD);
    return device;
}

/** JSON lines through `ostrel-configurator --batch` on the served app's data folder. */
function batch(calls) {
    const env = isolatedEnv({
        ...makeHome(path.join(served.base, 'app')),
        QT_QPA_PLATFORM: 'offscreen',
    });
    return new Promise((resolve, reject) => {
        const child = execFile(
            appBinary,
            ['--batch'],
            { env, timeout: 60000, maxBuffer: 64 << 20 },
            (error, stdout, stderr) => {
                if (error) {
                    reject(new Error(`--batch failed: ${error.message}\n${stderr}`));
                    return;
                }
                const answers = stdout
                    .trim()
                    .split('\n')
                    .map((line) => JSON.parse(line))
                    .filter((line) => 'ok' in line);
                resolve(answers);
            },
        );
        child.stdin.end(calls.map((c) => JSON.stringify(c)).join('\n') + '\n');
    });
}

/** The device's whole configuration in the file's shape, read through `--batch`. */
async function readThroughBatch(device) {
    const [auth] = await batch([
        { command: 'rtu_auth', args: { host: device.host, password: PASSWORD } },
    ]);
    assert.ok(auth?.ok, `the batch login: ${JSON.stringify(auth)}`);
    const token = auth.result;
    served.secrets.push(token);
    const answers = await batch(
        DEVICE_MODULES.map((module) => ({
            command: 'rtu_get_config',
            args: { host: device.host, token, module },
        })),
    );
    for (const [i, answer] of answers.entries())
        assert.ok(answer.ok, `${DEVICE_MODULES[i]}: ${answer.error}`);
    return fileShapeOf(Object.fromEntries(DEVICE_MODULES.map((m, i) => [m, answers[i].result])));
}

function writeFile(name, config) {
    const file = path.join(dir, name);
    fs.writeFileSync(file, JSON.stringify(config, null, 2));
    return file;
}

/** What the open review shows: sections by module, with their state and rows. */
function reviewShown(page) {
    return page.$eval('#import-review', (card) => ({
        modules: [...card.querySelectorAll('[data-module]')].map((m) => ({
            key: m.dataset.module,
            state: m.dataset.state,
            open: m.tagName === 'DETAILS' ? m.open : true,
            rows: [...m.querySelectorAll('[data-field]')].map((r) => r.dataset.field),
        })),
        text: card.textContent,
    }));
}

function changedRows(shown) {
    return shown.modules.flatMap((m) => m.rows.map((r) => `${m.key}.${r}`));
}

/** The restore points the page lists for the session's device: [{id, reason, text}]. */
async function listedPoints(page) {
    await page.waitForFunction(
        () => {
            const rows = document.querySelector('#restore-rows');
            return (
                rows !== null && rows.children.length > 0 && !rows.textContent.includes('Cargando')
            );
        },
        { timeout: 15000 },
    );
    return page.$$eval('#restore-rows tr[data-id]', (rows) =>
        rows.map((r) => ({
            id: r.dataset.id,
            reason: r.dataset.reason,
            text: r.textContent,
        })),
    );
}

async function openRestorePoints(page) {
    await openPage(page, 'maintenance', 4);
    await page.waitForSelector('#btn-restore-create', { timeout: 10000 });
}

test(
    'a file from another device: exactly its changed fields, and only the ticked module written, after a restore point',
    limits,
    async () => {
        const [a, b] = await Promise.all([newDevice(), newDevice()]);
        // Device B differs from A in three fields of two modules.
        await b.post('config/ntp', {
            ntp: { iface: 0, server: 'ntp.planta-b', timezone: -3 },
        });
        await b.post('config/modbus', {
            modbus: { slave_id: 9, tcp_port: 502, gateway: 0 },
        });
        const before = await readThroughBatch(a);
        const fromB = await readThroughBatch(b);
        const file = writeFile('equipo-b.json', fromB);

        const page = await served.newPage();
        await loginTcp(page, a.host, PASSWORD);
        await chooseFile(page, '#btn-import-json', file);
        await waitForDialog(page, 'Revisar importación');
        const shown = await reviewShown(page);
        assert.deepEqual(changedRows(shown).sort(), [
            'modbus.slave_id',
            'ntp.server',
            'ntp.timezone',
        ]);
        for (const m of shown.modules) {
            if (m.key === 'ntp' || m.key === 'modbus') assert.equal(m.state, 'changed', m.key);
            else assert.deepEqual([m.state, m.open], ['same', false], `${m.key} collapsed`);
        }
        assert.ok(shown.text.includes('"pool.ntp.org"') && shown.text.includes('"ntp.planta-b"'));

        // Only NTP: Modbus is unticked.
        await page.click('[data-module-check="modbus"]');
        await page.click('#import-review-apply');
        await waitForText(page, '#toast', 'Configuración importada correctamente.');
        const afterImport = await readThroughBatch(a);
        assert.deepEqual(afterImport, { ...before, ntp: fromB.ntp }, 'only NTP changed');
        assert.equal(afterImport.modbus.slave_id, before.modbus.slave_id);

        // The point kept before the import holds the configuration before it.
        await openRestorePoints(page);
        const points = await listedPoints(page);
        assert.equal(points.length, 1);
        assert.equal(points[0].reason, 'import');
        assert.match(points[0].text, /antes de importar/);
        const [stored] = await batch([
            {
                command: 'restore_point_read',
                args: { identity: `tcp:${a.host}`, id: points[0].id },
            },
        ]);
        assert.deepEqual(stored.result.contents, before);
        assertNoSecret(JSON.stringify(stored), [PASSWORD], 'the restore point');

        // "Exportar…" saves it as a configuration file.
        await page.click(`#restore-rows tr[data-id="${points[0].id}"] [data-action="export"]`);
        const exported = path.join(dir, 'punto.json');
        assert.match(path.basename(await saveAs(page, exported)), /^rtu-config-\d{8}-\d{4}\.json$/);
        await waitForText(page, '#restore-status', 'Configuración exportada.');
        const saved = JSON.parse(fs.readFileSync(exported, 'utf8'));
        assert.deepEqual(saved, before);
        assert.deepEqual(Object.keys(saved), Object.keys(before), "in the file's order");

        // "Restaurar" goes through the same review and brings the device back.
        await page.click(`#restore-rows tr[data-id="${points[0].id}"] [data-action="restore"]`);
        await waitForDialog(page, 'Revisar importación');
        assert.deepEqual(changedRows(await reviewShown(page)).sort(), [
            'ntp.server',
            'ntp.timezone',
        ]);
        await page.click('#import-review-apply');
        await waitForText(page, '#toast', 'Configuración importada correctamente.');
        assert.deepEqual(await readThroughBatch(a), before, 'the device is back module by module');
        // Restoring kept a point of its own first.
        await page.waitForFunction(
            () => document.querySelectorAll('#restore-rows tr[data-id]').length === 2,
            { timeout: 10000 },
        );
        await page.close();

        // The points outlive the app.
        await served.restartApp();
        const again = await served.newPage();
        await loginTcp(again, a.host, PASSWORD);
        await openRestorePoints(again);
        const kept = await listedPoints(again);
        assert.equal(kept.length, 2);
        assert.equal(kept[1].id, points[0].id, 'newest first, the first point last');
        await again.close();
    },
);

test(
    'a password that differs is never shown, and the script is compared as text',
    limits,
    async () => {
        const device = await newDevice();
        const deviceSource = 'int a;\ntask {\n    a = a + 1;\n    delay(1000);\n}\n';
        const fileSource = 'int a;\nint b;\ntask {\n    a = a + 2;\n    delay(1000);\n}\n';
        await uploadScript(device, deviceSource);
        const current = await readThroughBatch(device);
        const changed = structuredClone(current);
        const secret = 'broker-clave-nueva-77';
        served.secrets.push(secret);
        changed.mqtt.password = secret;
        changed.script._source = fileSource;
        const file = writeFile('con-clave.json', changed);

        const page = await served.newPage();
        await page.evaluate(() => {
            window.policyViolations = [];
            document.addEventListener('securitypolicyviolation', (event) => {
                window.policyViolations.push(event.violatedDirective);
            });
        });
        await loginTcp(page, device.host, PASSWORD);
        await chooseFile(page, '#btn-import-json', file);
        await waitForDialog(page, 'Revisar importación');
        const shown = await reviewShown(page);
        assert.ok(changedRows(shown).includes('mqtt.password'));
        assert.ok(!shown.text.includes(secret), 'the new password is not on the page');
        const row = await page.$eval(
            '[data-module="mqtt"] [data-field="password"]',
            (n) => n.textContent,
        );
        assert.equal(row, 'password: •••• → •••• (cambia)');
        assertNoSecret(await page.content(), [secret], 'the page');

        // The two sources side by side, and the program differs.
        const sides = await page.$$eval(
            '[data-module="script"] .cm-merge-a .cm-content, [data-module="script"] .cm-merge-b .cm-content',
            (n) => n.map((e) => e.textContent),
        );
        assert.equal(sides.length, 2);
        assert.ok(sides[0].includes('a = a + 1;') && !sides[0].includes('int b;'), sides[0]);
        assert.ok(sides[1].includes('a = a + 2;') && sides[1].includes('int b;'), sides[1]);
        assert.equal(
            await page.$eval(
                '[data-module="script"] [data-program-differs]',
                (n) => n.dataset.programDiffers,
            ),
            'true',
        );
        assert.deepEqual(
            await page.evaluate(() => window.policyViolations),
            [],
            'the text diff runs under the page policy',
        );
        await page.click('#import-review-cancel');
        await page.waitForFunction(() => !document.querySelector('#import-review'), {
            timeout: 5000,
        });
        assert.deepEqual(await readThroughBatch(device), current, 'Cancelar writes nothing');
        const [points] = await batch([
            {
                command: 'restore_point_list',
                args: { identity: `tcp:${device.host}` },
            },
        ]);
        assert.deepEqual(points.result, [], 'and keeps no restore point');
        await page.close();
    },
);

test('an identical file writes nothing; "Comparar con archivo" reads only', limits, async () => {
    const device = await newDevice();
    const current = await readThroughBatch(device);
    // The same configuration, its keys in another order.
    const reordered = Object.fromEntries(Object.entries(structuredClone(current)).reverse());
    const file = writeFile('igual.json', reordered);
    const page = await served.newPage();
    await loginTcp(page, device.host, PASSWORD);
    await chooseFile(page, '#btn-import-json', file);
    const dialog = await waitForDialog(page, 'Revisar importación');
    assert.equal(dialog.text, 'El archivo coincide con la configuración del equipo.');
    await clickDialogButton(page, 'Aceptar');

    const other = structuredClone(current);
    other.info = { title: 'Otro sitio', version: 'b' };
    await chooseFile(page, '#btn-compare-json', writeFile('otro.json', other));
    await waitForDialog(page, 'Comparar con archivo');
    const shown = await reviewShown(page);
    assert.deepEqual(changedRows(shown), ['info.title', 'info.version']);
    assert.equal(await page.$('#import-review-apply'), null, 'read-only');
    await page.click('#import-review-cancel');

    assert.deepEqual(await readThroughBatch(device), current);
    const [points] = await batch([
        {
            command: 'restore_point_list',
            args: { identity: `tcp:${device.host}` },
        },
    ]);
    assert.deepEqual(points.result, []);
    await page.close();
});

test(
    'the 21st point removes the oldest automatic one and keeps the manual ones',
    limits,
    async () => {
        const device = await newDevice();
        const identity = `tcp:${device.host}`;
        const current = await readThroughBatch(device);
        // A manual point first (the oldest), then 19 automatic ones: twenty in all.
        const written = await batch([
            {
                command: 'restore_point_write',
                args: { identity, reason: 'manual', contents: current },
            },
            ...Array.from({ length: 19 }, (_, i) => ({
                command: 'restore_point_write',
                args: {
                    identity,
                    reason: i % 2 ? 'firmware' : 'import',
                    contents: current,
                },
            })),
        ]);
        const ids = written.map((w) => w.result);
        assert.equal(new Set(ids).size, 20);

        const page = await served.newPage();
        await loginTcp(page, device.host, PASSWORD);
        await openRestorePoints(page);
        assert.equal((await listedPoints(page)).length, 20);

        const changed = structuredClone(current);
        changed.info = { title: 'Con punto 21', version: '' };
        await chooseFile(page, '#btn-import-json', writeFile('punto-21.json', changed));
        await waitForDialog(page, 'Revisar importación');
        await page.click('#import-review-apply');
        await waitForText(page, '#toast', 'Configuración importada correctamente.');

        const [listed] = await batch([{ command: 'restore_point_list', args: { identity } }]);
        const now = listed.result.map((p) => p.id);
        assert.equal(now.length, 20);
        assert.ok(!now.includes(ids[1]), 'the oldest automatic point went');
        assert.ok(now.includes(ids[0]), 'the manual one stays');
        assert.ok(now.includes(ids[2]));
        assert.equal(listed.result[0].reason, 'import', 'the new point is the newest');

        // "Crear punto de restauración" by hand, then "Eliminar".
        await page.click('#btn-restore-create');
        await waitForText(page, '#restore-status', /^Punto de restauración guardado/);
        const rows = await listedPoints(page);
        assert.equal(rows.length, 20, 'a manual point makes room by dropping an automatic one');
        assert.equal(rows[0].reason, 'manual');
        assert.equal(rows.at(-1).id, ids[0], 'the first manual point is still there');
        await page.click(`#restore-rows tr[data-id="${rows[0].id}"] [data-action="delete"]`);
        await clickDialogButton(page, 'Eliminar');
        await page.waitForFunction(
            (id) => !document.querySelector(`#restore-rows tr[data-id="${id}"]`),
            { timeout: 10000 },
            rows[0].id,
        );
        await page.close();
    },
);

test(
    'offline: a file compares with the offline configuration and with another file; no restore points',
    limits,
    async () => {
        const page = await served.newPage();
        await page.click('#btn-login-offline');
        await page.waitForSelector('#frame:not([hidden])', { timeout: 10000 });
        const a = {
            ntp: { iface: 0, server: 'pool.ntp.org', timezone: 0 },
            info: { title: 'A', version: '' },
        };
        const b = {
            ntp: { iface: 0, server: 'pool.ntp.org', timezone: 2 },
            info: { title: 'B', version: '' },
        };
        const fileA = writeFile('a.json', a);
        const fileB = writeFile('b.json', b);

        await chooseFile(page, '#btn-compare-json', fileA);
        await waitForDialog(page, 'Comparar con archivo');
        await page.click('#compare-choose-offline');
        await page.waitForSelector('#import-review');
        assert.deepEqual(changedRows(await reviewShown(page)), ['info.title', 'info.version']);
        await page.click('#import-review-cancel');

        await chooseFile(page, '#btn-compare-json', fileA);
        await waitForDialog(page, 'Comparar con archivo');
        await chooseFile(page, '#compare-choose-file', fileB);
        await page.waitForSelector('#import-review');
        assert.deepEqual(changedRows(await reviewShown(page)).sort(), [
            'info.title',
            'ntp.timezone',
        ]);
        await page.click('#import-review-cancel');

        await openPage(page, 'maintenance', 4);
        await waitForText(
            page,
            '#content .page-notice',
            'Esta funcionalidad solo está disponible en modos conectados.',
        );
        assert.equal(await page.$('#btn-restore-create'), null, 'no restore points offline');
        await page.close();
    },
);

test('a firmware update keeps a restore point of the device first', limits, async () => {
    const device = await startSim(PASSWORD, ['--firmware-version', '4900']);
    sims.push(device);
    await device.login(PASSWORD);
    const server = await startFirmwareServer(firmwareImage(5000, 256));
    try {
        const before = await readThroughBatch(device);
        const page = await served.newPage();
        await loginTcp(page, device.host, PASSWORD);
        await waitShown(page, '#versionMismatchModal');
        await clickDialogButton(page, 'Conectar y actualizar más tarde');
        await openPage(page, 'maintenance', 1);
        await page.waitForSelector('#fw-url-input', { timeout: 10000 });
        await typeInto(page, '#fw-url-input', server.url);
        await page.click('#btn-ota-url');
        await waitForText(page, '#ota-prog-label', /KB de 256 KB$/, 20000);
        const [listed] = await batch([
            { command: 'restore_point_list', args: { identity: `tcp:${device.host}` } },
        ]);
        assert.equal(listed.result.length, 1, JSON.stringify(listed));
        assert.deepEqual([listed.result[0].reason, listed.result[0].firmware], ['firmware', 4900]);
        const [stored] = await batch([
            {
                command: 'restore_point_read',
                args: { identity: `tcp:${device.host}`, id: listed.result[0].id },
            },
        ]);
        assert.deepEqual(stored.result.contents, before);
        await page.close();
    } finally {
        server.close();
    }
});
