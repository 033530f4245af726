// The Firmware page against the simulator: updates from a URL that the device downloads from a
// server of the test (at the device's own pace or without one; the server can also stall, or
// reset the connection), an update already running when the page opens, the bridge image by
// URL (confirmation, then the page waits for the network module and logs in again; over an
// MQTT broker, followed by polling to the end), and updates from a file the app serves (the
// device on port 80 of a loopback address of its own, 127.0.x.y, as a file update needs;
// skipped where that port cannot be bound), ETH.BIN and "rtu (1).bin" among them. A finished
// update ends with "Reiniciando el equipo…", the page logging in again by itself and the
// versions before and after, the session going on; the next login shows no version dialog; a
// bridge image leaves the version. Side by side: a device that never comes back (the real 2
// minutes and a shortened limit), an image that keeps the version, a low battery.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, describe, test } from 'node:test';

import { startBroker } from './lib/broker.mjs';
import {
    endsRestartedOn,
    firmwareImage as image,
    openFirmwareTab,
    startFirmwareServer,
    updateFromUrl,
} from './lib/firmware.mjs';
import { makeTempDir, TEST_TIMEOUT_MS, waitFor } from './lib/harness.mjs';
import { startSim } from './lib/sim.mjs';
import { servedSuite } from './lib/suite.mjs';
import {
    clickDialogButton,
    isShown,
    loginMqtt,
    loginTcp,
    textOf,
    typeInto,
    waitForDialog,
    waitForText,
    waitShown,
} from './lib/ui.mjs';

const limits = { timeout: TEST_TIMEOUT_MS };
const PASSWORD = 'clave-fw';
const MQTT_TOPIC = 'nodeq/fw-e2e';
const OLD_VERSION = 4900;
const NEW_VERSION = 5000;
const RESTARTING = 'Reiniciando el equipo…';
const UPDATED = 'Firmware actualizado: v4.9.00 → v5.0.00';
const NOT_BACK = 'El equipo no volvió después de actualizar el firmware.';
const BRIDGE_BACK = 'El equipo volvió a conectarse después de actualizar el módulo de red.';
/** The device's own wait between a finished download and its restart, shortened. */
const INSTALL = ['--install-ms', '3000'];

const suite = servedSuite('ostrel-e2e-fwpage-', PASSWORD);
const served = suite.served;
let dir;

/** A download server of the test, closed when the file ends. */
async function firmwareServer(bytes, options) {
    const server = await startFirmwareServer(bytes, options);
    suite.keep({ stop: () => server.close() });
    return server;
}

/** Keeps a simulator to be stopped after the file; one a test stopped already is fine. */
function keepSim(sim) {
    suite.keep({ stop: () => sim.stop().catch(() => {}) });
    return sim;
}

/** A device on old firmware; a restart keeps it silent for `restartMs`. */
async function startDevice(restartMs = 500, more = []) {
    const sim = await startSim(PASSWORD, [
        '--firmware-version',
        String(OLD_VERSION),
        '--restart-ms',
        String(restartMs),
        ...more,
    ]);
    keepSim(sim);
    return sim;
}

/** Logs in, leaves the version dialog for later and opens "Mantenimiento" → "Firmware". */
async function openFirmwarePage(page, host) {
    await loginTcp(page, host, PASSWORD);
    await openFirmwareTab(page);
}

/** A fresh login to `host` reaches the Dashboard with the new version and no version dialog. */
async function loginShowsNoVersionDialog(host) {
    const page = await served.newPage();
    await loginTcp(page, host, PASSWORD);
    await waitForText(page, '#dash-fw', 'v5.0.00', 20000);
    // The version check runs on the login's first status: by now it has answered.
    assert.equal(await page.$('#versionMismatchModal'), null, 'no version dialog');
    await page.close();
}

suite.setUp(() => {
    dir = makeTempDir('ostrel-e2e-fwpage-files-');
});

after(() => {
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

test(
    'an update from a URL: the device downloads it, reports progress and restarts on the new version',
    limits,
    async () => {
        // The device's own pace (100 KiB/s by default): about 5 s of download.
        const device = await startDevice(500, INSTALL);
        const { url } = await firmwareServer(image(NEW_VERSION, 512), { pauseMs: 0 });
        const page = await served.newPage();
        await openFirmwarePage(page, device.host);
        assert.equal(await textOf(page, '#ota-progress-inner'), 'No hay actualización en curso.');
        await waitForText(page, '#fw-device-version', 'v4.9.00');
        assert.equal(await textOf(page, '#fw-packaged-version'), 'v5.0.00');
        assert.equal(await page.$eval('#btn-ota-url', (b) => b.disabled), true);
        await typeInto(page, '#fw-url-input', url);
        await page.click('#btn-ota-url');
        await waitForText(page, '#ota-prog-label', /^\d+ KB de 512 KB$/, 20000);
        assert.match(await textOf(page, '#ota-prog-pct'), /^\d+%$/);
        assert.equal(await page.$eval('#btn-ota-url', (b) => b.disabled), true);
        await waitForText(
            page,
            '#ota-prog-status',
            'Descarga completa. El dispositivo se reiniciará automáticamente.',
            40000,
        );
        await endsRestartedOn(page, NEW_VERSION, UPDATED);
        await page.close();
        await loginShowsNoVersionDialog(device.host);
    },
);

test('an update already running when the page opens is picked up', limits, async () => {
    const device = await startDevice();
    const { url } = await firmwareServer(image(NEW_VERSION, 512), { pauseMs: 250 });
    const page = await served.newPage();
    await loginTcp(page, device.host, PASSWORD);
    await waitShown(page, '#versionMismatchModal');
    await clickDialogButton(page, 'Conectar y actualizar más tarde');
    await device.login(PASSWORD);
    await device.post('ota', { url });
    await waitFor(
        async () => (await device.get('ota/status')).active === true,
        'the download to run',
    );
    await page.click('.nav-item[data-section="maintenance"]');
    await page.evaluate(() => {
        [...document.querySelectorAll('.tab-bar .tab')]
            .find((t) => t.textContent === 'Firmware')
            .click();
    });
    await waitForText(page, '#ota-prog-label', /^(Actualización en curso…|\d+ KB de 512 KB)$/);
    assert.equal(await page.$eval('#btn-ota-url', (b) => b.disabled), true);
    await waitForText(
        page,
        '#ota-prog-status',
        'Firmware actualizado. El dispositivo se reiniciará automáticamente.',
        40000,
    );
    await device.waitForVersion(PASSWORD, NEW_VERSION);
    await page.close();
});

test(
    'a download that stalls and then loses its link is tried again by the device and completes',
    limits,
    async () => {
        const device = await startDevice();
        // First attempt: half the image, 5 s of silence, then the connection reset.
        const half = 256 * 1024;
        const server = await firmwareServer(image(NEW_VERSION, 512), {
            attempts: [{ stallAt: half, stallMs: 5000, dropAt: half }, {}],
        });
        const page = await served.newPage();
        await openFirmwarePage(page, device.host);
        await updateFromUrl(page, server.url);
        // Through the silence the page keeps showing where the download stands.
        await waitForText(page, '#ota-prog-label', '256 KB de 512 KB', 20000);
        await waitFor(() => server.requests() === 2, 'the device to try again', 20000);
        assert.equal(await textOf(page, '#ota-prog-status'), '');
        assert.equal(await page.$eval('#btn-ota-url', (b) => b.disabled), true);
        await waitForText(
            page,
            '#ota-prog-status',
            'Descarga completa. El dispositivo se reiniciará automáticamente.',
            40000,
        );
        await device.waitForVersion(PASSWORD, NEW_VERSION);
        await page.close();
    },
);

test(
    'a download that breaks off at every attempt ends as failed, never as complete',
    limits,
    async () => {
        const device = await startDevice();
        const server = await firmwareServer(image(NEW_VERSION, 512), {
            pauseMs: 50,
            attempts: [{ dropAt: 256 * 1024 }],
        });
        const page = await served.newPage();
        await openFirmwarePage(page, device.host);
        await updateFromUrl(page, server.url);
        await waitForText(page, '#ota-prog-label', /^\d+ KB de 512 KB$/, 20000);
        // The device gives up after its last attempt and says why.
        const shown = await waitForText(
            page,
            '#ota-prog-status',
            /^El dispositivo no completó la descarga: Descarga fallida tras 5 intentos/,
            60000,
        );
        const report = await (async () => {
            await device.login(PASSWORD);
            return device.get('ota/status');
        })();
        assert.equal(shown, `El dispositivo no completó la descarga: ${report.error}`);
        assert.ok(await page.$eval('#ota-prog-status', (n) => n.classList.contains('err')));
        assert.equal(server.requests(), 5);
        assert.notEqual(await textOf(page, '#ota-prog-label'), 'Transferencia completa');
        // The update can be started again, and the device kept its firmware.
        assert.deepEqual(await page.$$eval('#btn-ota-url', (b) => b.map((n) => n.disabled)), [
            false,
        ]);
        assert.equal((await device.status()).version, OLD_VERSION);
        await page.close();
    },
);

test(
    'a URL of the bridge image asks first, then the page waits for the network module to come back',
    limits,
    async () => {
        const device = await startDevice(2000);
        const server = await firmwareServer(image(NEW_VERSION, 128), { name: 'eth.bin' });
        const page = await served.newPage();
        await openFirmwarePage(page, device.host);
        await updateFromUrl(page, server.url);
        const dialog = await waitForDialog(page, 'Actualizar módulo de red');
        assert.deepEqual(dialog.buttons, ['Cancelar', 'Continuar']);
        await clickDialogButton(page, 'Cancelar');
        assert.equal(await textOf(page, '#ota-progress-inner'), 'No hay actualización en curso.');
        await device.login(PASSWORD);
        assert.equal((await device.get('ota/status')).active, false);
        assert.equal(server.requests(), 0, 'nothing was sent after "Cancelar"');

        await page.click('#btn-ota-url');
        await waitForDialog(page, 'Actualizar módulo de red');
        await clickDialogButton(page, 'Continuar');
        await waitForText(page, '#ota-prog-label', 'URL enviada al módulo bridge');
        await waitFor(() => server.requests() === 1, 'the device to fetch the bridge image');
        // The bridge restarts the network only: the page waits it out and logs in again.
        await waitForText(page, '#ota-prog-status', BRIDGE_BACK, 60000);
        assert.equal(await page.evaluate(() => window.loginScreenShown), false, 'no login screen');
        await device.waitForVersion(PASSWORD, OLD_VERSION);
        await page.close();
    },
);

test(
    'over an MQTT broker: the bridge URL asks first, then its download is followed to the end',
    limits,
    async () => {
        const broker = await startBroker();
        suite.keep(broker);
        const device = await startSim(PASSWORD, [
            '--firmware-version',
            String(OLD_VERSION),
            '--mqtt-broker',
            `127.0.0.1:${broker.port}`,
            '--mqtt-topic',
            MQTT_TOPIC,
        ]);
        keepSim(device);
        await device.proc.waitForOutput('stdout', /^nodeq-sim: MQTT device on topic /m);
        // About 10 s of download: polls every 5 s see it running.
        const server = await firmwareServer(image(NEW_VERSION, 512), {
            name: 'eth.bin',
            pauseMs: 300,
        });
        const page = await served.newPage();
        await loginMqtt(page, { port: broker.port, topic: MQTT_TOPIC, password: PASSWORD });
        await openFirmwareTab(page);
        // The file card is for the local network only.
        assert.equal(await page.$('#btn-ota-file'), null);
        await updateFromUrl(page, server.url);
        await waitForDialog(page, 'Actualizar módulo de red');
        await clickDialogButton(page, 'Continuar');
        await waitForText(page, '#ota-prog-label', /^\d+ KB de 512 KB$/, 20000);
        await waitForText(
            page,
            '#ota-prog-status',
            'Descarga completa. El dispositivo se reiniciará automáticamente.',
            40000,
        );
        assert.equal(await textOf(page, '#ota-prog-label'), 'Transferencia completa');
        assert.equal(await textOf(page, '#ota-prog-pct'), '100%');
        assert.equal(server.requests(), 1);
        // Over the broker the session goes on.
        assert.equal(await isShown(page, '#frame'), true);
        await page.close();
    },
);

test(
    'over an MQTT broker: the device restarts on the new version and the page logs in again through the broker',
    limits,
    async () => {
        const broker = await startBroker();
        suite.keep(broker);
        const topic = `${MQTT_TOPIC}-restart`;
        const device = await startSim(PASSWORD, [
            '--firmware-version',
            String(OLD_VERSION),
            '--restart-ms',
            '2000',
            ...INSTALL,
            '--mqtt-broker',
            `127.0.0.1:${broker.port}`,
            '--mqtt-topic',
            topic,
        ]);
        keepSim(device);
        await device.proc.waitForOutput('stdout', /^nodeq-sim: MQTT device on topic /m);
        const server = await firmwareServer(image(NEW_VERSION, 512), { pauseMs: 0 });
        const page = await served.newPage();
        await loginMqtt(page, { port: broker.port, topic, password: PASSWORD });
        await openFirmwareTab(page);
        await updateFromUrl(page, server.url);
        await waitForText(
            page,
            '#ota-prog-status',
            'Descarga completa. El dispositivo se reiniciará automáticamente.',
            60000,
        );
        await endsRestartedOn(page, NEW_VERSION, UPDATED);
        assert.equal(await textOf(page, '#connText'), 'CONECTADO · MQTT', 'still over the broker');
        await page.close();
    },
);

/**
 * A device on port 80 of a loopback address of its own (a file update needs the device's
 * address without a port); null, with the test skipped, where that port cannot be bound.
 */
async function startDeviceOnPort80(t, network, more = []) {
    const address = `127.0.${network}.${10 + (process.pid % 200)}`;
    try {
        const device = await startSim(
            PASSWORD,
            ['--firmware-version', String(OLD_VERSION), '--restart-ms', '2000', ...INSTALL, ...more],
            { address, port: 80 },
        );
        keepSim(device);
        return device;
    } catch (error) {
        t.skip(
            `the simulator cannot listen on ${address}:80 here (${error.message.split('\n')[0]})`,
        );
        return null;
    }
}

/** Chooses `file` in the file card; resolves once the page shows its name. */
async function chooseImage(page, file) {
    const input = await page.$('#fw-file-input');
    await input.uploadFile(file);
    await page.waitForFunction(
        (name) => document.querySelector('#fw-file-name').value === name,
        {},
        path.basename(file),
    );
}

test(
    'an update from a file: the app serves it to the device, which restarts on its version',
    limits,
    async (t) => {
        const device = await startDeviceOnPort80(t, 5);
        if (device === null) return;
        const file = path.join(dir, 'nodeq-5000.bin');
        fs.writeFileSync(file, image(NEW_VERSION, 300));
        const page = await served.newPage();
        await openFirmwarePage(page, device.host);
        // The device is older than the packaged firmware: the packaged image is offered.
        await waitShown(page, '#btn-fw-latest');
        await chooseImage(page, file);
        await page.click('#btn-ota-file');
        await waitForText(
            page,
            '#ota-prog-status',
            'El dispositivo está grabando el firmware y se reiniciará automáticamente.',
            40000,
        );
        await endsRestartedOn(page, NEW_VERSION, UPDATED);
        await page.close();
        await loginShowsNoVersionDialog(device.host);
    },
);

test(
    'a file named ETH.BIN goes to the bridge module: the device keeps its version and its uptime',
    limits,
    async (t) => {
        const device = await startDeviceOnPort80(t, 6);
        if (device === null) return;
        // The image names a new version: installed by the device itself, it would change it.
        const file = path.join(dir, 'ETH.BIN');
        fs.writeFileSync(file, image(NEW_VERSION, 300));
        const page = await served.newPage();
        await openFirmwarePage(page, device.host);
        await chooseImage(page, file);
        await page.click('#btn-ota-file');
        await waitForText(
            page,
            '#ota-prog-status',
            'El bridge está grabando el firmware y se reiniciará automáticamente.',
            40000,
        );
        assert.equal(await textOf(page, '#ota-prog-label'), 'Archivo enviado al módulo bridge');
        assert.equal(await textOf(page, '#ota-prog-pct'), '');
        await device.login(PASSWORD);
        const before = await device.status();
        // The device takes the image in at its pace, passes it on and restarts only its
        // network module; the page waits that out and logs in again.
        await waitForText(page, '#ota-prog-status', BRIDGE_BACK, 60000);
        assert.equal(await page.evaluate(() => window.loginScreenShown), false, 'no login screen');
        await device.waitForVersion(PASSWORD, OLD_VERSION);
        assert.deepEqual(await device.get('ota/status'), {
            active: false,
            written: 300 * 1024,
            total: 300 * 1024,
        });
        const after = await device.status();
        assert.ok(after.uptime >= before.uptime, 'the device itself did not restart');
        await page.close();
    },
);

// Side by side: each waits on a device of its own, and the longest (the real 2 minutes of a
// device that never comes back) covers the others.
describe('the end of an update', { concurrency: true }, () => {
    test(
        'a device that never comes back within the real 2 minutes ends in the lost-connection flow',
        { timeout: 240000 },
        async () => {
            const device = await startDevice(600000, INSTALL);
            const { url } = await firmwareServer(image(NEW_VERSION, 64), { pauseMs: 0 });
            const page = await served.newPage();
            await openFirmwarePage(page, device.host);
            await updateFromUrl(page, url);
            await waitForText(page, '#ota-prog-label', RESTARTING, 60000);
            const silentSince = Date.now();
            await waitShown(page, '#login-screen', true, 200000);
            assert.equal(await textOf(page, '#login-error'), NOT_BACK);
            // The 2 minutes count from the end of the download, a little before the silence.
            assert.ok(Date.now() - silentSince >= 115000, `after ${Date.now() - silentSince} ms`);
            await page.close();
        },
    );

    test(
        'a device that never comes back: the same flow after a shortened limit',
        limits,
        async () => {
            const device = await startDevice(600000, INSTALL);
            const { url } = await firmwareServer(image(NEW_VERSION, 64), { pauseMs: 0 });
            const page = await served.newPage();
            await openFirmwarePage(page, device.host);
            await page.evaluate(() => {
                window.ostrelTestReturnLimitMs = 15000;
            });
            await updateFromUrl(page, url);
            await waitForText(page, '#ota-prog-label', RESTARTING, 60000);
            await waitShown(page, '#login-screen', true, 40000);
            assert.equal(await textOf(page, '#login-error'), NOT_BACK);
            assert.match(await textOf(page, '#btn-login-connect'), /^Reconectar \(\d+s\)$/);
            await page.close();
        },
    );

    test(
        'without a download pace the download is over between two polls, and still followed to the new version',
        limits,
        async () => {
            const device = await startDevice(500, [...INSTALL, '--ota-rate-kibps', '0']);
            const { url } = await firmwareServer(image(NEW_VERSION, 512), { pauseMs: 0 });
            const page = await served.newPage();
            await openFirmwarePage(page, device.host);
            await updateFromUrl(page, url);
            await endsRestartedOn(page, NEW_VERSION, UPDATED);
            await page.close();
        },
    );

    test('an image that keeps the version: the device comes back on it, in red', limits, async () => {
        const device = await startDevice(500, [...INSTALL, '--ota-rate-kibps', '0']);
        const { url } = await firmwareServer(image(OLD_VERSION, 128), { pauseMs: 0 });
        const page = await served.newPage();
        await openFirmwarePage(page, device.host);
        await updateFromUrl(page, url);
        await endsRestartedOn(
            page,
            OLD_VERSION,
            'El equipo volvió con la misma versión (v4.9.00): la actualización no se instaló.',
        );
        await page.close();
    });

    test('a low battery without power asks before anything is sent', limits, async () => {
        const device = await startDevice(500, [
            ...INSTALL,
            '--battery-level',
            '20',
            '--battery-status',
            '2',
        ]);
        const server = await firmwareServer(image(NEW_VERSION, 128), { pauseMs: 0 });
        const page = await served.newPage();
        await openFirmwarePage(page, device.host);
        await updateFromUrl(page, server.url);
        const text =
            'Batería baja (20 %). Una actualización interrumpida puede dejar el equipo inutilizable. ¿Continuar?';
        let dialog = await waitForDialog(page, 'Batería baja');
        assert.equal(dialog.text, text);
        assert.deepEqual(dialog.buttons, ['Cancelar', 'Continuar']);
        await clickDialogButton(page, 'Cancelar');
        assert.equal(await textOf(page, '#ota-progress-inner'), 'No hay actualización en curso.');
        await device.login(PASSWORD);
        assert.equal((await device.get('ota/status')).active, false);
        assert.equal(server.requests(), 0, 'nothing was sent after "Cancelar"');
        await page.click('#btn-ota-url');
        dialog = await waitForDialog(page, 'Batería baja');
        await clickDialogButton(page, 'Continuar');
        await endsRestartedOn(page, NEW_VERSION, UPDATED);
        assert.equal(server.requests(), 1);
        await page.close();
    });

    test(
        'a file named "rtu (1).bin" reaches the device at once, without a pace, to the new version',
        limits,
        async (t) => {
            const device = await startDeviceOnPort80(t, 7, ['--ota-rate-kibps', '0']);
            if (device === null) return;
            const file = path.join(dir, 'rtu (1).bin');
            fs.writeFileSync(file, image(NEW_VERSION, 300));
            const page = await served.newPage();
            await openFirmwarePage(page, device.host);
            await chooseImage(page, file);
            await page.click('#btn-ota-file');
            await endsRestartedOn(page, NEW_VERSION, UPDATED);
            await page.close();
        },
    );
});
