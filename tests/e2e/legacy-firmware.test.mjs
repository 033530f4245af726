// The legacy firmware path of the login screen, end to end: a device with old firmware has no
// HTTP API on its address, so the TCP/IP login is refused; the page then reads the firmware
// version over Modbus TCP, offers "Firmware antiguo detectado", and "Actualizar" sends the
// packaged image through the Modbus registers. The simulator serves Modbus on port 502 of a
// loopback address of its own (its HTTP API, used only by the test to look, sits elsewhere);
// without the right to bind that port the tests are skipped.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { binDir, TEST_TIMEOUT_MS } from './lib/harness.mjs';
import { startSim } from './lib/sim.mjs';
import { servedSuite } from './lib/suite.mjs';
import {
    clickDialogButton,
    textOf,
    topDialog,
    typeInto,
    waitForDialog,
    waitForText,
    waitShown,
} from './lib/ui.mjs';

const limits = { timeout: TEST_TIMEOUT_MS };
const PASSWORD = 'clave-antigua';
const TITLE = 'Firmware antiguo detectado';

const suite = servedSuite('ostrel-e2e-legacy-', PASSWORD);
const served = suite.served;

/** A device with firmware `version`, on Modbus TCP at `address`:502; null when it cannot bind. */
async function legacyDevice(address, version) {
    try {
        const sim = await startSim(PASSWORD, [
            '--modbus',
            address,
            '--firmware-version',
            String(version),
            '--restart-ms',
            '500',
        ]);
        suite.keep(sim);
        await sim.login(PASSWORD);
        return sim;
    } catch (error) {
        return { skip: `no Modbus TCP on ${address}:502 here (${error.message.split('\n')[0]})` };
    }
}

/** Types the device's address in the login screen and waits for the legacy dialog. */
async function loginToLegacy(page, address) {
    await typeInto(page, '#tcp-host', address);
    await typeInto(page, '#tcp-pass', PASSWORD);
    await page.click('#btn-login-connect');
    // The HTTP login is refused twice, 2 s apart, before the version is read over Modbus.
    return waitForDialog(page, TITLE, 20000);
}


// Loopback addresses of this run's own, away from the ones other suites use.
const subnet = `127.0.${200 + (process.pid % 50)}`;

test('"Actualizar" sends the packaged image to an old device over Modbus', limits, async (t) => {
    const device = await legacyDevice(`${subnet}.10`, 4000);
    if (device.skip) {
        t.skip(device.skip);
        return;
    }
    const image = fs.readFileSync(path.join(binDir, 'rtu.bin'));
    const imageVersion = image.readUInt16LE(7);
    assert.notEqual(imageVersion, 4000);

    const page = await served.newPage();
    const dialog = await loginToLegacy(page, `${subnet}.10`);
    assert.deepEqual(dialog, {
        id: 'legacyFwModal',
        title: TITLE,
        text: 'El dispositivo al que se quiere conectar tiene una versión de firmware vieja (v4.0.00). Si quiere actualizar el firmware haga clic en Actualizar.',
        buttons: ['No actualizar', 'Actualizar'],
    });
    // The legacy dialog replaces the login error.
    assert.equal(await textOf(page, '#login-error'), '');

    await clickDialogButton(page, 'Actualizar');
    const done =
        'Descarga completada. El dispositivo se está reiniciando. Cuando termine reconectá normalmente.';
    await waitForText(page, '#legacyFwModal .modal-status', done, 30000);
    assert.equal(await textOf(page, '#legacyFwModal .ota-label'), 'Transferencia completa');
    assert.deepEqual((await topDialog(page)).buttons, ['Cerrar', 'Actualizar']);

    // The device took the whole image, restarted and runs its version.
    await device.waitForVersion(PASSWORD, imageVersion);
    await clickDialogButton(page, 'Cerrar');
    await waitShown(page, '#legacyFwModal', false);
    await page.close();
});

test('a device too old to update shows why, and "No actualizar" closes', limits, async (t) => {
    const device = await legacyDevice(`${subnet}.11`, 3301);
    if (device.skip) {
        t.skip(device.skip);
        return;
    }
    const page = await served.newPage();
    const dialog = await loginToLegacy(page, `${subnet}.11`);
    assert.match(dialog.text, /\(v3\.3\.01\)/);

    await clickDialogButton(page, 'Actualizar');
    const refused =
        'Versión de firmware 3301 no soportada. Versión mínima para actualizar desde aquí: 3302.';
    await waitForText(page, '#legacyFwModal .modal-status', refused);
    // Both buttons work again; nothing reached the device.
    assert.deepEqual((await topDialog(page)).buttons, ['No actualizar', 'Actualizar']);
    assert.equal((await device.get('ota/status')).total, 0);
    assert.equal((await device.status()).version, 3301);

    await clickDialogButton(page, 'No actualizar');
    await waitShown(page, '#legacyFwModal', false);
    // Still on the login screen.
    await waitShown(page, '#login-screen');
    await waitShown(page, '#frame', false);
    await page.close();
});
