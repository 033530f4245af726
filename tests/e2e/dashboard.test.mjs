// The Dashboard in serve mode against the NodeQ simulator: what the page shows is compared
// with what the simulator reports through its own HTTP API (read with the tests' own token),
// for a few device set-ups; that a new reading lays out only the values that changed (a trace);
// then the clock synchronisation and the software information save.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { TEST_TIMEOUT_MS } from './lib/harness.mjs';
import { servedSuite } from './lib/suite.mjs';
import { startSim } from './lib/sim.mjs';
import {
    assertNoSecret,
    isShown,
    loginTcp,
    textOf,
    typeInto,
    waitForDialog,
    waitForText,
} from './lib/ui.mjs';
import { waitForDashboardMatch } from './lib/dashboard.mjs';

const limits = { timeout: TEST_TIMEOUT_MS };
const PASSWORD = 'tablero-2024';

const suite = servedSuite('ostrel-e2e-dashboard-', PASSWORD);

/**
 * Changes the simulator's configuration through its own API: `changes` maps a module to its
 * wrapper ({module: {...}}, or for "wifi" {wifi_sta: {...}}); the members given are laid over
 * the current ones and the whole object is written back.
 */
async function configure(device, changes) {
    for (const [module, change] of Object.entries(changes)) {
        const current = await device.config(module);
        const next = {};
        for (const [key, value] of Object.entries(change)) {
            next[key] =
                typeof value === 'object' && !Array.isArray(value)
                    ? { ...(module === key ? current : current[key]), ...value }
                    : value;
        }
        await device.post(`config/${module}`, next);
    }
}

const setups = [
    {
        what: 'DIN V1, Ethernet LAN, BG95-M3 modem with data',
        options: [],
        config: {
            wifi: { wifi_sta: { ethernet: 1 } },
            modem: { modem: { use_data: 1, apn: 'internet.e2e' } },
            ntp: { ntp: { timezone: -3 } },
            info: { info: { title: 'Pozo 7', version: '1.2' } },
        },
        fixed: {
            'dash-lan-state': 'LAN conectado',
            'dash-lan-detail': 'Ethernet conectado',
            'dash-wan-state': 'WAN conectado',
            'dash-wan-detail': 'BG95-M3 · Conectado',
            'dash-tz': 'Huso horario: GMT -3',
            'dash-lan-signal-row': false,
            'dash-wan-row2-label': 'Señal',
            'dash-wan-row3-label': 'IP celular',
        },
    },
    {
        what: 'DIN V2, empty slot and SDI-12, no WAN module, LAN off',
        options: ['--model', '6', '--ext0', '15', '--ext1', '2', '--wan', 'none'],
        config: { ntp: { ntp: { timezone: 0 } }, info: { info: { title: '', version: '' } } },
        fixed: {
            'dash-lan-state': 'LAN desconectado',
            'dash-lan-detail': 'Apagado',
            'dash-wan-state': 'Sin módulo WAN',
            'dash-wan-detail': '—',
            'dash-tz': 'Huso horario: GMT +0',
            'dash-wan-row2-label': null,
        },
    },
    {
        what: 'IP68 V2 with a LoRa module, Wi-Fi station',
        options: ['--model', '5', '--wan', 'lora'],
        config: {
            wifi: { wifi_sta: { enabled: 1, ssid: 'planta', password: 'wifi-e2e' } },
            ntp: { ntp: { timezone: 5 } },
        },
        fixed: {
            'dash-lan-state': 'LAN conectado',
            'dash-lan-detail': 'WiFi conectado',
            'dash-wan-state': 'WAN desconectado',
            'dash-wan-detail': 'LoRa · Apagado',
            'dash-tz': 'Huso horario: GMT +5',
            'dash-lan-signal-row': true,
            'dash-wan-row2-label': 'DevEUI',
        },
    },
];

test(
    'the Dashboard shows what the simulator reports',
    { ...limits, concurrency: true },
    async (t) => {
        await Promise.all(
            setups.map((setup) =>
                t.test(setup.what, async () => {
                    const device = await startSim(PASSWORD, ['--tick-ms', '250', ...setup.options]);
                    suite.keep(device);
                    await device.login(PASSWORD);
                    await configure(device, setup.config);
                    const page = await suite.served.newPage();
                    await loginTcp(page, device.host, PASSWORD);
                    await waitForDashboardMatch(page, device, setup.fixed);
                    // The firmware is the one this application is made for: no version dialog.
                    assert.equal(await isShown(page, '#versionMismatchModal'), false);
                    assertNoSecret(
                        page.consoleLines.join('\n'),
                        suite.served.secrets,
                        'the page console',
                    );
                    await page.close();
                }),
            ),
        );
    },
);

/** A simulator ticking every 250 ms, and a page logged in to it (on the Dashboard). */
async function dashboardOfFastDevice() {
    const device = suite.keep(await startSim(PASSWORD, ['--tick-ms', '250']));
    await device.login(PASSWORD);
    const page = await suite.served.newPage();
    await loginTcp(page, device.host, PASSWORD);
    return { device, page };
}

/**
 * The page's layouts while `during` runs, from a trace of the browser: for each, whether it
 * was partial and the area of its layout roots.
 */
async function layoutsDuring(page, during) {
    const cdp = await page.createCDPSession();
    const frameId = (await cdp.send('Page.getFrameTree')).frameTree.frame.id;
    await cdp.detach();
    await page.tracing.start({ categories: ['devtools.timeline'] });
    let events = [];
    try {
        await during();
    } finally {
        events = JSON.parse(Buffer.from(await page.tracing.stop()).toString('utf8')).traceEvents;
    }
    const area = (quad) => Math.abs((quad[2] - quad[0]) * (quad[5] - quad[3]));
    return events
        .filter((e) => e.name === 'Layout' && e.args?.beginData?.frame === frameId)
        .filter((e) => e.args.endData)
        .map((e) => ({
            partial: e.args.beginData.partialLayout,
            area: e.args.endData.layoutRoots
                .flatMap((root) => root.quads)
                .reduce((sum, quad) => sum + area(quad), 0),
        }));
}

test('a new reading lays out only the boxes of the values that changed', limits, async () => {
    // The battery gains one percent every 15 ticks: about every 4 s here.
    const { page } = await dashboardOfFastDevice();
    await page.waitForFunction(() =>
        /^\d+%$/.test(document.querySelector('#dash-battery').textContent),
    );
    // The cellular module is being detected for a moment after the start: the reading that
    // first names it shows its IMEI and IMSI rows, a change of the card's height. Only after it
    // do the battery and the clock remain the values that change.
    await page.waitForFunction(
        () => !document.querySelector('#dash-wan-imei').closest('.kv-row').hidden,
        { timeout: 15000 },
    );
    const viewport = await page.evaluate(() => innerWidth * innerHeight);
    const seen = { battery: new Set(), time: new Set() };
    const layouts = await layoutsDuring(page, async () => {
        const deadline = Date.now() + 30000;
        while ((seen.battery.size < 2 || seen.time.size < 3) && Date.now() < deadline) {
            seen.battery.add(await textOf(page, '#dash-battery'));
            seen.time.add(await textOf(page, '#dash-time'));
            await new Promise((resolve) => setTimeout(resolve, 200));
        }
    });
    assert.ok(seen.battery.size >= 2, 'the battery changed while traced');
    assert.ok(seen.time.size >= 3, 'the clock changed while traced');
    assert.ok(layouts.length >= 2, `the readings were laid out (${layouts.length} layouts)`);
    for (const { partial, area } of layouts) {
        assert.ok(
            partial && area < viewport / 50,
            `a layout of ${Math.round(area)} px² (partial: ${partial}) on a ${viewport} px² page`,
        );
    }
    await page.close();
});

test('clock synchronisation and the software information reach the device', limits, async () => {
    const { device, page } = await dashboardOfFastDevice();
    await waitForText(page, '#dash-sync', 'Sin sincronización horaria');
    assert.equal((await device.status()).time.sync_source, 0);

    await page.click('#btn-sync-time');
    await waitForText(page, '#dash-sync', 'Sincronizado manual');
    const { time } = await device.status();
    assert.equal(time.sync_source, 2, 'the device took a manual time');
    assert.equal(time.synced, true);

    // The software information: typed, saved, and read back from the device.
    await typeInto(page, '#dash-sw-title', 'Tanque Sur');
    await typeInto(page, '#dash-sw-version', 'r-15');
    await page.click('#btn-save-sw-info');
    await waitForText(page, '#sw-info-status', 'Guardado');
    assert.deepEqual(await device.config('info'), { title: 'Tanque Sur', version: 'r-15' });
    // The inputs stop at 16 characters, as the device's fields do.
    await typeInto(page, '#dash-sw-title', 'x'.repeat(16));
    await page.type('#dash-sw-title', 'yz');
    assert.equal(await page.$eval('#dash-sw-title', (n) => n.value), 'x'.repeat(16));

    // "Actualizar" draws the page again from the device, once the typed title is dropped.
    await device.post('config/info', { info: { title: 'Desde el equipo', version: 'r-16' } });
    await page.click('#btnRefresh');
    await waitForDialog(page, 'Cambios sin aplicar');
    await page.click('#unsaved-discard');
    await page.waitForFunction(
        () => document.querySelector('#dash-sw-title')?.value === 'Desde el equipo',
        { timeout: 10000 },
    );
    assert.equal(await textOf(page, '#side-model'), 'NodeQ DIN V1');
    await page.close();
});
