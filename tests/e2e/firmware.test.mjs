// The version dialog's "Actualizar ahora" in a TCP/IP session, end to end: the page reads the
// firmware image packaged with the app, the core serves it to the simulator, and the
// simulator installs it and comes back with the image's version. The update needs the device
// on HTTP's own port (an address with a port of its own cannot take a firmware image), so
// the simulator listens on port 80 of a loopback address of its own; without the right to
// bind that port the test is skipped.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { binDir, TEST_TIMEOUT_MS, waitFor } from './lib/harness.mjs';
import { versionText } from './lib/dashboard.mjs';
import { servedSuite } from './lib/suite.mjs';
import { startSim } from './lib/sim.mjs';
import { clickDialogButton, loginTcp, textOf, topDialog, waitShown } from './lib/ui.mjs';

const limits = { timeout: TEST_TIMEOUT_MS };
const PASSWORD = 'clave-ota';

const suite = servedSuite('ostrel-e2e-firmware-', PASSWORD);
const served = suite.served;
let device = null;
let skipReason = null;

suite.setUp(async () => {
    // 127.0.7.x: away from the loopback addresses the C++ tests bind port 80 on.
    const address = `127.0.7.${10 + (process.pid % 200)}`;
    try {
        const options = ['--firmware-version', '5012', '--restart-ms', '500'];
        device = suite.keep(await startSim(PASSWORD, options, { address, port: 80 }));
    } catch (error) {
        skipReason = `the simulator cannot listen on ${address}:80 here (${error.message.split('\n')[0]})`;
    }
});

test('"Actualizar ahora" installs the packaged firmware on the device', limits, async (t) => {
    if (skipReason) {
        t.skip(skipReason);
        return;
    }
    const image = fs.readFileSync(path.join(binDir, 'rtu.bin'));
    assert.equal(
        image.subarray(0, 7).toString('latin1'),
        'NODEQFW',
        'the packaged image names its version',
    );
    const imageVersion = image.readUInt16LE(7);
    assert.notEqual(imageVersion, 5012);

    const page = await served.newPage();
    await loginTcp(page, device.host, PASSWORD);
    await waitShown(page, '#versionMismatchModal');
    await clickDialogButton(page, 'Actualizar ahora');
    const done = 'El dispositivo está grabando el firmware y se reiniciará automáticamente.';
    await waitFor(
        async () => {
            if (served.app.exitStatus) {
                throw new Error(`the app ended during the update\n${served.app.describe(5)}`);
            }
            return (await textOf(page, '#versionMismatchModal .modal-status')) === done;
        },
        () => `"${done}"`,
        30000,
    );
    assert.equal(
        await textOf(page, '#versionMismatchModal .ota-label'),
        'Archivo enviado al dispositivo',
    );
    assert.equal(await textOf(page, '#versionMismatchModal .ota-percent'), '100%');
    assert.deepEqual((await topDialog(page)).buttons, ['Cerrar', 'Actualizar ahora']);

    // The device restarts (every token dropped) and reports the image's version; the dialog
    // follows it back, logs in again and says what it runs now.
    await device.waitForVersion(PASSWORD, imageVersion);
    const updated = `Firmware actualizado: ${versionText(5012)} → ${versionText(imageVersion)}`;
    let said = '';
    await waitFor(
        async () => (said = await textOf(page, '#versionMismatchModal .modal-status')) === updated,
        () => `"${updated}", the dialog says "${said}"`,
        30000,
    );
    assert.equal(await textOf(page, '#versionMismatchModal .ota-label'), 'Equipo reiniciado');
    assert.equal(await textOf(page, '#side-fw'), `Firmware ${versionText(imageVersion)}`);
    // The Dashboard beneath reads the device again.
    await waitFor(
        async () => (await textOf(page, '#dash-fw')) === versionText(imageVersion),
        () => `the Dashboard to show ${versionText(imageVersion)}`,
        10000,
    );
    await clickDialogButton(page, 'Cerrar');
    await waitShown(page, '#versionMismatchModal', false);
    await page.close();
});
