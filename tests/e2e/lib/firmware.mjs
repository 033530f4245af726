// Firmware images and the HTTP servers a simulated device downloads them from, for the
// end-to-end tests of firmware updates: a server that can be slow, stall or drop the link.
import assert from 'node:assert/strict';
import http from 'node:http';

import { versionText } from './dashboard.mjs';
import { clickDialogButton, isShown, textOf, typeInto, waitForText, waitShown } from './ui.mjs';

/** Bytes a server sends at a time. */
export const PIECE = 16 * 1024;

/** An image `kb` kilobytes long whose header names firmware `version` (the simulator reads it). */
export function firmwareImage(version, kb) {
    const bytes = Buffer.alloc(kb * 1024, 0x5a);
    bytes.write('NODEQFW', 0, 'latin1');
    bytes.writeUInt16LE(version, 7);
    return bytes;
}

/**
 * An HTTP server on 127.0.0.1 that serves `bytes` as `/{name}` in 16 KB pieces, `pauseMs`
 * apart. `attempts` plays each request in turn (the last entry repeats): after `stallAt` bytes
 * it sends nothing for `stallMs`; after `dropAt` bytes it resets the connection.
 * Resolves with { url, requests() (how many came), close() }.
 */
export async function startFirmwareServer(
    bytes,
    { pauseMs = 200, attempts = [{}], name = 'firmware.bin' } = {},
) {
    let requests = 0;
    const server = http.createServer((req, res) => {
        const plan = attempts[Math.min(requests, attempts.length - 1)];
        requests += 1;
        res.writeHead(200, {
            'Content-Type': 'application/octet-stream',
            'Content-Length': bytes.length,
        });
        let offset = 0;
        let stalled = false;
        const next = () => {
            if (res.destroyed) return;
            if (plan.stallAt !== undefined && offset >= plan.stallAt && !stalled) {
                stalled = true;
                setTimeout(next, plan.stallMs);
                return;
            }
            if (plan.dropAt !== undefined && offset >= plan.dropAt) {
                res.socket.resetAndDestroy();
                return;
            }
            if (offset >= bytes.length) {
                res.end();
                return;
            }
            res.write(bytes.subarray(offset, offset + PIECE));
            offset += PIECE;
            setTimeout(next, pauseMs);
        };
        next();
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    return {
        url: `http://127.0.0.1:${server.address().port}/${name}`,
        requests: () => requests,
        close() {
            server.closeAllConnections?.();
            server.close();
        },
    };
}

/** From now on, notes whether the login screen is ever shown on `page`. */
export async function watchLoginScreen(page) {
    await page.evaluate(() => {
        const login = document.getElementById('login-screen');
        window.loginScreenShown = !login.hidden;
        new MutationObserver(() => {
            if (!login.hidden) window.loginScreenShown = true;
        }).observe(login, { attributes: true, attributeFilter: ['hidden'] });
    });
}

/**
 * The update ends with a restart: "Reiniciando el equipo…", then the versions
 * before and after (or `expected`), and the session goes on: "Inicio" shows the version the
 * device reports now, and the login screen was never shown.
 */
export async function endsRestartedOn(page, version, expected, { restartingSeen = true } = {}) {
    // Through a server that holds the calls while the device restarts, the page may learn of
    // the restart only once the device is back: then the label may pass too quickly to see.
    if (restartingSeen) await waitForText(page, '#ota-prog-label', 'Reiniciando el equipo…', 60000);
    await waitForText(page, '#ota-prog-status', expected, 60000);
    const kind = expected.startsWith('Firmware actualizado') ? 'ok' : 'err';
    assert.ok(await page.$eval('#ota-prog-status', (n, k) => n.classList.contains(k), kind), kind);
    const label = kind === 'ok' ? 'Equipo reiniciado' : 'Actualización no instalada';
    assert.equal(await textOf(page, '#ota-prog-label'), label);
    assert.equal(await textOf(page, '#fw-device-version'), versionText(version));
    await page.click('.nav-item[data-section="dashboard"]');
    await waitForText(page, '#dash-fw', versionText(version), 20000);
    assert.equal(await page.evaluate(() => window.loginScreenShown), false, 'no login screen');
    assert.equal(await isShown(page, '#frame'), true);
}

/**
 * Leaves the version dialog for later (unless the device runs the target version: no dialog)
 * and opens "Mantenimiento" → "Firmware".
 */
export async function openFirmwareTab(page, { versionDialog = true } = {}) {
    if (versionDialog) {
        await waitShown(page, '#versionMismatchModal');
        await clickDialogButton(page, 'Conectar y actualizar más tarde');
    }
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
    await watchLoginScreen(page);
}

/** Types `url` into the URL card and presses its "Actualizar firmware". */
export async function updateFromUrl(page, url) {
    await typeInto(page, '#fw-url-input', url);
    await page.click('#btn-ota-url');
}
