// Changes typed and not applied, in serve mode against the simulator: the changed field and its
// tab are marked, and every way of leaving the page (another section, another tab, "Actualizar",
// "Desconectar", "Salir" offline, "Importar JSON", "Recuperar" over an edited script) asks
// "Cambios sin aplicar": "Cancelar" stays with the changes, "Descartar" leaves without writing,
// "Aplicar" ("Guardar" offline) writes them and leaves.
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';

import { TEST_TIMEOUT_MS, waitFor } from './lib/harness.mjs';
import { openPage, waitStatus, waitValue } from './lib/pages.mjs';
import { servedSuite } from './lib/suite.mjs';
import {
    chooseFile,
    isShown,
    loginTcp,
    textOf,
    typeInto,
    waitForDialog,
    waitShown,
} from './lib/ui.mjs';
import { openScriptPage, typeScript, clearEditor, editorText } from './lib/script.mjs';

const limits = { timeout: TEST_TIMEOUT_MS };
const PASSWORD = 'cambios-e2e-3';
const NOT_JSON = fileURLToPath(new URL('fixtures/not-json.json', import.meta.url));

const suite = servedSuite('ostrel-e2e-unsaved-', PASSWORD);

let device = null;
async function sim() {
    if (device === null) {
        device = await suite.device();
        await device.post('config/wifi', { wifi_sta: { enabled: 1, ssid: 'planta' } });
    }
    return device;
}

const hasClass = (page, selector, name) =>
    page.$eval(selector, (n, c) => n.classList.contains(c), name);

const activeTabDirty = (page) => hasClass(page, '.tab-bar .tab.active', 'tab-dirty');

/** A page on the LAN tab with the station SSID typed (not applied). */
async function lanWithTypedSsid(ssid) {
    const device = await sim();
    const page = await suite.served.newPage();
    await loginTcp(page, device.host, PASSWORD);
    await openPage(page, 'communications', 0);
    await waitStatus(page, 'wifi-status', 'Listo');
    await typeInto(page, '#sta-ssid', ssid);
    return { device, page };
}

async function answer(page, id) {
    await waitForDialog(page, 'Cambios sin aplicar');
    await page.click(`#${id}`);
    await waitShown(page, '#unsaved-dialog', false);
}

const ways = {
    'another section': (page) => page.click('.nav-item[data-section="sms"]'),
    'another tab': async (page) => {
        const tabs = await page.$$('.tab-bar .tab');
        await tabs[1].click();
    },
    '"Desconectar"': (page) => page.click('#disconnectBtn'),
    '"Importar JSON"': (page) => chooseFile(page, '#btn-import-json', NOT_JSON),
    'the tab\'s own "Actualizar"': (page) => page.click('#btn-reload'),
};

/** Whether the page left the LAN tab the way `way` does. */
const leftBy = {
    'another section': async (page) => (await textOf(page, '#pageTitle')) === 'SMS',
    'another tab': async (page) =>
        (await page.$('#sta-ssid')) === null && (await page.$('#baud0')) !== null,
    '"Desconectar"': async (page) => !(await isShown(page, '#frame')),
    // The file goes on to be read: this one is not JSON, and the import says so.
    '"Importar JSON"': async (page) => {
        await waitForDialog(page, 'Error al importar');
        return true;
    },
    // Read again from the device: what was typed is gone, nothing is marked.
    'the tab\'s own "Actualizar"': async (page) =>
        !(await page.$eval('#sta-ssid', (n) => n.value)).startsWith('descartado-') &&
        !(await hasClass(page, '#sta-ssid', 'field-dirty')),
};

test('the changed field and its tab are marked; typed back, neither is', limits, async () => {
    const { device, page } = await lanWithTypedSsid('planta-nueva');
    assert.equal(await hasClass(page, '#sta-ssid', 'field-dirty'), true);
    assert.equal(await hasClass(page, '#sta-password', 'field-dirty'), false);
    assert.equal(await activeTabDirty(page), true);
    assert.equal(
        await page.$eval('.tab-bar .tab.active', (n) => getComputedStyle(n, '::after').content),
        '""',
        'the dot beside the title',
    );
    const stored = (await device.config('wifi')).wifi_sta.ssid;
    await typeInto(page, '#sta-ssid', stored);
    assert.equal(await hasClass(page, '#sta-ssid', 'field-dirty'), false);
    assert.equal(await activeTabDirty(page), false);
    // Nothing changed: leaving asks nothing.
    await page.click('.nav-item[data-section="sms"]');
    await page.waitForFunction(() => document.querySelector('#pageTitle')?.textContent === 'SMS');
    assert.equal(await page.$('#unsaved-dialog'), null);
    await page.close();
});

for (const [way, leave] of Object.entries(ways)) {
    test(
        `${way}: "Cancelar" stays with the changes, "Descartar" leaves without writing`,
        limits,
        async () => {
            const typed = `descartado-${way.length}`;
            const { device, page } = await lanWithTypedSsid(typed);
            const before = (await device.config('wifi')).wifi_sta.ssid;
            await leave(page);
            await waitForDialog(page, 'Cambios sin aplicar');
            assert.equal(await textOf(page, '#unsaved-apply'), 'Aplicar');
            assert.equal(await textOf(page, '#unsaved-discard'), 'Descartar');
            await answer(page, 'unsaved-cancel');
            assert.equal(await leftBy['another tab'](page), false);
            assert.equal(await page.$eval('#sta-ssid', (n) => n.value), typed);
            assert.equal(await activeTabDirty(page), true);

            await leave(page);
            await answer(page, 'unsaved-discard');
            await waitFor(() => leftBy[way](page), `the page left by ${way}`);
            assert.equal((await device.config('wifi')).wifi_sta.ssid, before, 'nothing written');
            await page.close();
        },
    );
}

test(
    '"Aplicar" writes the changes, then leaves: back on the tab they are shown',
    limits,
    async () => {
        for (const way of ['another section', '"Desconectar"']) {
            const typed = `aplicado-${way.length}`;
            const { device, page } = await lanWithTypedSsid(typed);
            await ways[way](page);
            await answer(page, 'unsaved-apply');
            await waitFor(() => leftBy[way](page), `the page left by ${way}`);
            assert.equal((await device.config('wifi')).wifi_sta.ssid, typed, way);
            if (way === 'another section') {
                await openPage(page, 'communications', 0);
                await waitValue(page, '#sta-ssid', typed);
            }
            await page.close();
        }
    },
);

test('the Dashboard software information and "Actualizar"', limits, async () => {
    const device = await sim();
    const page = await suite.served.newPage();
    await loginTcp(page, device.host, PASSWORD);
    await page.waitForSelector('#dash-sw-title');
    await typeInto(page, '#dash-sw-title', 'Planta Norte');
    assert.equal(await hasClass(page, '#dash-sw-title', 'field-dirty'), true);
    assert.equal(await hasClass(page, '.nav-item[data-section="dashboard"]', 'tab-dirty'), true);
    await page.click('#btnRefresh');
    await answer(page, 'unsaved-cancel');
    assert.equal(await page.$eval('#dash-sw-title', (n) => n.value), 'Planta Norte');
    await page.click('#btnRefresh');
    await answer(page, 'unsaved-apply');
    assert.equal((await device.config('info')).title, 'Planta Norte');
    await page.close();
});

test('"Recuperar" over an edited script asks first', limits, async () => {
    const device = await sim();
    const page = await suite.served.newPage();
    await openScriptPage(page, device.host, PASSWORD);
    const kept = await editorText(page);
    await clearEditor(page);
    await typeScript(page, 'telemetry int editado;');
    assert.equal(await hasClass(page, '#sc-editor .sc-editor-host', 'field-dirty'), true);
    await page.click('#btn-retrieve');
    await answer(page, 'unsaved-cancel');
    assert.equal(await editorText(page), 'telemetry int editado;');
    await page.click('#btn-retrieve');
    await answer(page, 'unsaved-discard');
    await page.waitForFunction(
        (text) => document.querySelector('.cm-content')?.innerText.trim() === text.trim(),
        { timeout: 15000 },
        kept,
    );
    assert.equal(await hasClass(page, '#sc-editor .sc-editor-host', 'field-dirty'), false);
    await page.close();
});

test(
    'offline: "Guardar" saves into the offline configuration; "Salir" asks too',
    limits,
    async () => {
        const page = await suite.served.newPage();
        await page.click('#btn-login-offline');
        await waitShown(page, '#frame');
        await openPage(page, 'communications', 0);
        await waitStatus(page, 'wifi-status', 'Listo');
        await page.click('label[for="sta-enabled"]');
        await typeInto(page, '#sta-ssid', 'offline-red');
        await page.click('.nav-item[data-section="sms"]');
        await waitForDialog(page, 'Cambios sin aplicar');
        assert.equal(await textOf(page, '#unsaved-apply'), 'Guardar');
        await answer(page, 'unsaved-apply');
        assert.equal(await textOf(page, '#pageTitle'), 'SMS');
        assert.equal(await textOf(page, '#connText'), 'OFFLINE *');
        await openPage(page, 'communications', 0);
        await waitValue(page, '#sta-ssid', 'offline-red');

        await typeInto(page, '#sta-ssid', 'otra');
        await page.click('#disconnectBtn');
        await answer(page, 'unsaved-cancel');
        assert.equal(await isShown(page, '#frame'), true);
        await page.click('#disconnectBtn');
        await answer(page, 'unsaved-discard');
        await waitShown(page, '#frame', false);
        await page.close();
    },
);
