// The desktop window against the NodeQ simulator: the real executable under a private Xvfb,
// driven over its remote debugging port. A TCP/IP login, the Dashboard compared with what the
// simulator reports, a restart that remembers the host but no password, and one that keeps the
// Script editor's theme; and a close with changes not applied, which asks the page first.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { makeHome, makeTempDir, startXvfb, TEST_TIMEOUT_MS, waitFor } from './lib/harness.mjs';
import { waitForDashboardMatch } from './lib/dashboard.mjs';
import { startSim } from './lib/sim.mjs';
import {
    assertNoSecret,
    filesHolding,
    localStorageText,
    loginTcp,
    textOf,
    typeInto,
    waitForDialog,
    waitForText,
    waitShown,
} from './lib/ui.mjs';
import { openPage } from './lib/pages.mjs';
import { openScriptPage } from './lib/script.mjs';
import { startWindowApp } from './lib/window.mjs';
import { X11Connection } from './lib/x11.mjs';

const PASSWORD = 'ventana-e2e-5';
const limits = { timeout: TEST_TIMEOUT_MS };

let base;
let home;
let xvfb;
let x11;
let device;
const runs = [];

/** Starts the window on the shared home; its page, attached over CDP, with a ready core. */
function startWindow() {
    return startWindowApp({ home, display: xvfb.display, runs, secrets: [PASSWORD] });
}

/** Closes the window as a window manager does (so the page's storage is written out). */
async function closeWindow(run) {
    let windows = [];
    await waitFor(async () => {
        windows = await x11.windowsOfProcess(run.app.pid);
        return windows.length > 0;
    }, 'the app window to be mapped');
    await run.browser.disconnect();
    await x11.requestClose(windows[0]);
    const status = await run.app.waitForExit(20000);
    assert.deepEqual(
        status,
        { code: 0, signal: null },
        `the window did not close\n${run.app.describe()}`,
    );
    await run.app.stop();
}

before(async () => {
    base = makeTempDir('ostrel-e2e-window-app-');
    home = makeHome(path.join(base, 'profile'));
    xvfb = await startXvfb();
    x11 = await X11Connection.open(xvfb.display);
    device = await startSim(PASSWORD, ['--tick-ms', '250']);
    await device.login(PASSWORD);
}, limits);

after(async () => {
    try {
        for (const run of runs) {
            await run.browser?.disconnect().catch(() => {});
            await run.app.stop('SIGKILL', 0);
        }
        await device?.stop();
    } finally {
        x11?.close();
        await xvfb?.stop();
        if (base) fs.rmSync(base, { recursive: true, force: true });
    }
}, limits);

test('the window logs in over TCP/IP and its Dashboard matches the simulator', limits, async () => {
    const run = await startWindow();
    const { page } = run;
    await loginTcp(page, device.host, PASSWORD);
    assert.equal(await textOf(page, '#connText'), 'CONECTADO · TCP/IP');
    assert.equal(await textOf(page, '#footerStatus'), `CONECTADO · TCP/IP · ${device.host}`);

    await waitForDashboardMatch(page, device, {
        'dash-tz': 'Huso horario: GMT +0',
        'dash-wan-state': 'WAN desconectado',
        'dash-wan-detail': 'BG95-M3 · Apagado',
    });
    assertNoSecret(await localStorageText(page), [PASSWORD], 'localStorage');
    await closeWindow(run);
});

test('started again, the window remembers the host but not the password', limits, async () => {
    const run = await startWindow();
    const { page } = run;
    await page.waitForFunction(
        (host) => document.querySelector('#tcp-host')?.value === host,
        { timeout: 10000 },
        device.host,
    );
    // Without a credential store (no desktop session) the password is simply not remembered.
    assert.equal(await page.$eval('#tcp-pass', (n) => n.value), '');
    await closeWindow(run);
    // Nothing the window wrote on disk holds the password, though the host is found there.
    const profile = path.join(base, 'profile');
    assert.notDeepEqual(filesHolding(profile, device.host), [], 'the scan finds the stored host');
    assert.deepEqual(filesHolding(profile, PASSWORD), []);
});

/** The Script editor's theme as the page and its colours show it. */
function editorTheme(page) {
    return page.$eval('#sc-editor', (card) => ({
        theme: card.querySelector('.sc-editor-host').dataset.theme,
        background: getComputedStyle(card.querySelector('.cm-editor')).backgroundColor,
        title: card.querySelector('#btn-theme-toggle').title,
    }));
}

test('the editor comes up again in the theme chosen before a restart', limits, async () => {
    const dark = { theme: 'dark', background: 'rgb(30, 30, 30)', title: 'Cambiar a tema claro' };
    const light = {
        theme: 'light',
        background: 'rgb(255, 255, 255)',
        title: 'Cambiar a tema oscuro',
    };
    let run = await startWindow();
    await openScriptPage(run.page, device.host, PASSWORD);
    assert.deepEqual(await editorTheme(run.page), dark, 'dark until chosen otherwise');
    await run.page.click('#btn-theme-toggle');
    assert.deepEqual(await editorTheme(run.page), light);
    await closeWindow(run);

    run = await startWindow();
    await openScriptPage(run.page, device.host, PASSWORD);
    assert.deepEqual(await editorTheme(run.page), light, 'light after the restart');
    // And back: dark is stored as well, not only "no value".
    await run.page.click('#btn-theme-toggle');
    await closeWindow(run);
    run = await startWindow();
    await openScriptPage(run.page, device.host, PASSWORD);
    assert.deepEqual(await editorTheme(run.page), dark, 'dark after the second restart');
    await closeWindow(run);
});

test(
    'closing the window with changes not applied asks first, then applies and closes',
    limits,
    async () => {
        await device.post('config/wifi', { wifi_sta: { enabled: 1, ssid: 'planta' } });
        const run = await startWindow();
        const { page } = run;
        await loginTcp(page, device.host, PASSWORD);
        await openPage(page, 'communications');
        await waitForText(page, '#wifi-status', 'Listo');
        await typeInto(page, '#sta-ssid', 'cierre-ventana');
        let windows = [];
        await waitFor(async () => {
            windows = await x11.windowsOfProcess(run.app.pid);
            return windows.length > 0;
        }, 'the app window to be mapped');

        // The window manager's close: the page asks; "Cancelar" keeps the window and the text.
        await x11.requestClose(windows[0]);
        await waitForDialog(page, 'Cambios sin aplicar');
        await page.click('#unsaved-cancel');
        await waitShown(page, '#unsaved-dialog', false);
        await new Promise((resolve) => setTimeout(resolve, 1000));
        assert.equal(run.app.exitStatus, null, 'the window stays open');
        assert.equal(await page.$eval('#sta-ssid', (n) => n.value), 'cierre-ventana');

        // Again, and "Aplicar": written to the device, then the window closes.
        await x11.requestClose(windows[0]);
        await waitForDialog(page, 'Cambios sin aplicar');
        await page.click('#unsaved-apply');
        const status = await run.app.waitForExit(20000);
        assert.deepEqual(
            status,
            { code: 0, signal: null },
            `the window did not close\n${run.app.describe()}`,
        );
        await run.browser.disconnect().catch(() => {});
        await run.app.stop();
        assert.equal((await device.config('wifi')).wifi_sta.ssid, 'cierre-ventana');
    },
);
