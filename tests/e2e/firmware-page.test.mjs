// The Firmware page against the simulator: an update from a file the app serves (the device on
// port 80 of a loopback address of its own, 127.0.5.x, as a file update needs; skipped where
// that port cannot be bound), an update from a URL that the device downloads from a slow
// server of the test, and an update already running when the page opens. Each ends with the
// device restarted on the image's version, and the next login shows no version dialog.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { makeTempDir, TEST_TIMEOUT_MS, waitFor } from './lib/harness.mjs';
import { startServed } from './lib/served.mjs';
import { startSim } from './lib/sim.mjs';
import {
    clickDialogButton,
    loginTcp,
    textOf,
    typeInto,
    waitForText,
    waitShown,
} from './lib/ui.mjs';

const limits = { timeout: TEST_TIMEOUT_MS };
const PASSWORD = 'clave-fw';
const OLD_VERSION = 4900;
const NEW_VERSION = 5000;
const PIECE = 16 * 1024;

let served;
let dir;
const sims = [];
const servers = [];

/** An image whose header names `version`, `kb` kilobytes long. */
function image(version, kb) {
    const bytes = Buffer.alloc(kb * 1024, 0x5a);
    bytes.write('NODEQFW', 0, 'latin1');
    bytes.writeUInt16LE(version, 7);
    return bytes;
}

/**
 * An HTTP server on 127.0.0.1 that sends `bytes` in 16 KB pieces, `pauseMs` apart, and waits
 * `lastPauseMs` before the last piece.
 */
async function slowServer(bytes, pauseMs, lastPauseMs = pauseMs) {
    const server = http.createServer((req, res) => {
        res.writeHead(200, {
            'Content-Type': 'application/octet-stream',
            'Content-Length': bytes.length,
        });
        let offset = 0;
        const next = () => {
            if (res.destroyed) return;
            if (offset >= bytes.length) {
                res.end();
                return;
            }
            res.write(bytes.subarray(offset, offset + PIECE));
            offset += PIECE;
            setTimeout(next, bytes.length - offset <= PIECE ? lastPauseMs : pauseMs);
        };
        next();
    });
    servers.push(server);
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    return `http://127.0.0.1:${server.address().port}/firmware.bin`;
}

async function startDevice(options = []) {
    const sim = await startSim(PASSWORD, [
        '--firmware-version',
        String(OLD_VERSION),
        '--restart-ms',
        '500',
        ...options,
    ]);
    sims.push(sim);
    return sim;
}

/** Logs in, leaves the version dialog for later and opens "Mantenimiento" → "Firmware". */
async function openFirmwarePage(page, host) {
    await loginTcp(page, host, PASSWORD);
    await waitShown(page, '#versionMismatchModal');
    await clickDialogButton(page, 'Conectar y actualizar más tarde');
    await page.click('.nav-item[data-section="maintenance"]');
    await page.waitForFunction(
        () =>
            [...document.querySelectorAll('.tab-bar .tab')].some(
                (t) => t.textContent === 'Firmware',
            ),
        { timeout: 10000 },
    );
    await page.evaluate(() => {
        [...document.querySelectorAll('.tab-bar .tab')]
            .find((t) => t.textContent === 'Firmware')
            .click();
    });
    await waitShown(page, '#ota-progress-card');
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

before(async () => {
    served = await startServed({ prefix: 'ostrel-e2e-fwpage-' });
    served.secrets.push(PASSWORD);
    dir = makeTempDir('ostrel-e2e-fwpage-files-');
}, limits);

after(async () => {
    for (const sim of sims) await sim.stop().catch(() => {});
    for (const server of servers) server.close();
    await served?.stop();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
}, limits);

test(
    'an update from a URL: the device downloads it, reports progress and restarts on the new version',
    limits,
    async () => {
        const device = await startDevice();
        // 31 of 32 pieces (97 %), then a pause longer than the poll interval: the page sees
        // the download nearly complete before the device installs it and restarts.
        const url = await slowServer(image(NEW_VERSION, 512), 200, 5000);
        const page = await served.newPage();
        await openFirmwarePage(page, device.host);
        assert.equal(await textOf(page, '#ota-progress-inner'), 'No hay actualización en curso.');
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
        await device.waitForVersion(PASSWORD, NEW_VERSION);
        await page.close();
        await loginShowsNoVersionDialog(device.host);
    },
);

test('an update already running when the page opens is picked up', limits, async () => {
    const device = await startDevice();
    const url = await slowServer(image(NEW_VERSION, 512), 250, 5000);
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
    'an update from a file: the app serves it to the device, which restarts on its version',
    limits,
    async (t) => {
        const address = `127.0.5.${10 + (process.pid % 200)}`;
        let device;
        try {
            device = await startSim(
                PASSWORD,
                ['--firmware-version', String(OLD_VERSION), '--restart-ms', '500'],
                { address, port: 80 },
            );
            sims.push(device);
        } catch (error) {
            t.skip(
                `the simulator cannot listen on ${address}:80 here (${error.message.split('\n')[0]})`,
            );
            return;
        }
        const file = path.join(dir, 'nodeq-5000.bin');
        fs.writeFileSync(file, image(NEW_VERSION, 300));
        const page = await served.newPage();
        await openFirmwarePage(page, device.host);
        // The device is older than the packaged firmware: the packaged image is offered.
        await waitShown(page, '#btn-fw-latest');
        const input = await page.$('#fw-file-input');
        await input.uploadFile(file);
        await page.waitForFunction(
            () => document.querySelector('#fw-file-name').value === 'nodeq-5000.bin',
        );
        await page.click('#btn-ota-file');
        await waitForText(
            page,
            '#ota-prog-status',
            'El dispositivo está grabando el firmware y se reiniciará automáticamente.',
            40000,
        );
        assert.equal(await textOf(page, '#ota-prog-label'), 'Archivo enviado al dispositivo');
        await device.waitForVersion(PASSWORD, NEW_VERSION);
        await page.close();
        await loginShowsNoVersionDialog(device.host);
    },
);
