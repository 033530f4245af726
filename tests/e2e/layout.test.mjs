// Every section and tab at 1280 × 800 and at a small laptop's 1024 × 600, in serve mode against
// the NodeQ simulator: no text cut by its box, no character that the installed fonts cannot
// draw, the elements a page needs in sight without scrolling (the login button, the Script
// page's message area and buttons), the sidebar collapsed on the small screen, the Debug
// toolbar as tall with the console running as before, the I/O bars beside their values and the
// crash log's hex values on one line.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { clippedText, boxOf, inWindow, missingGlyphs } from './lib/layoutChecks.mjs';
import { prepareCommsDevice } from './lib/pageShots.mjs';
import { prepareScriptDevice } from './lib/logScriptShots.mjs';
import { openPage } from './lib/pages.mjs';
import { startServed } from './lib/served.mjs';
import { startSim } from './lib/sim.mjs';
import { loginTcp, typeInto, waitForText, waitShown } from './lib/ui.mjs';

const PASSWORD = 'pantallas-33';
const SIZES = [
    { width: 1280, height: 800 },
    { width: 1024, height: 600 },
];

/** Each section and tab, with what shows that it finished loading. */
const PAGES = [
    { name: 'Inicio', key: 'dashboard', ready: ['#dash-lan-state', /^LAN /] },
    { name: 'I/O', key: 'io', ready: ['#ain-value-0', /^\d+\.\d\d (V|mA)$/], status: 'io-status' },
    { name: 'LAN', key: 'communications', tab: 0, ready: ['#wifi-conn-text', /\S/], status: 'wifi-status' },
    { name: 'Serial y Modbus', key: 'communications', tab: 1, status: 'serial-status' },
    { name: 'Módem', key: 'communications', tab: 2, ready: ['#modem-conn-text', /\S/], status: 'modem-status' },
    { name: 'Bluetooth / NTP', key: 'communications', tab: 3, status: 'bt-ntp-status' },
    { name: 'MQTT', key: 'communications', tab: 4, status: 'mqtt-status' },
    { name: 'LoRa', key: 'communications', tab: 5, status: 'lora-status' },
    { name: 'Log', key: 'log', ready: ['#log-total-label', /^\d+ registros$/], status: 'log-status' },
    { name: 'SMS', key: 'sms', ready: ['#messages-list', /Corte de energía/], status: 'sms-status' },
    { name: 'Calendario', key: 'eventos', ready: ['#content', /\S/] },
    { name: 'Script', key: 'script', ready: ['#sc-status', '✓ Script recuperado del dispositivo'] },
    { name: 'Debug', key: 'maintenance', tab: 0, ready: ['#debug-conn-state', 'Detenido'] },
    { name: 'Firmware', key: 'maintenance', tab: 1, ready: ['#content', /\S/] },
    { name: 'Clonar eventos', key: 'maintenance', tab: 2, ready: ['#content', /\S/] },
    { name: 'Crash log', key: 'maintenance', tab: 3, ready: ['#crash-page-label', /^Página 1 de \d+$/] },
    { name: 'Puntos de restauración', key: 'maintenance', tab: 4, ready: ['#content', /\S/] },
];

/** The sections of the sidebar and the tabs of each, as the frame shows them. */
async function shownTabs(page) {
    const keys = await page.$$eval('.nav-item', (items) => items.map((i) => i.dataset.section));
    const tabs = {};
    for (const key of keys) {
        await openPage(page, key);
        tabs[key] = await page.$$eval('.tab-bar .tab', (all) => all.map((t) => t.textContent.trim()));
    }
    return tabs;
}

let device = null;
before(async () => {
    device = await startSim(PASSWORD, ['--tick-ms', '250', '--seed', '7']);
    await device.login(PASSWORD);
    await prepareCommsDevice(device);
    await prepareScriptDevice(device);
}, { timeout: 60000 });
after(async () => {
    await device?.stop();
});

/** The faults of the page as shown now, each prefixed with `where`. */
async function faultsOf(page, where) {
    const [clipped, glyphs] = await Promise.all([clippedText(page), missingGlyphs(page)]);
    return [
        ...clipped.map((f) => `${where}: ${f}`),
        ...glyphs.map((g) => `${where}: no font draws ${g}`),
    ];
}

/** Page-specific checks, run right after the page is ready. */
const EXTRA = {
    async Script(page, where) {
        const faults = [];
        // The message area shows the retrieve's message now: it must be in sight.
        if (!inWindow(await boxOf(page, '#sc-status'))) faults.push(`${where}: the message area #sc-status is out of sight`);
        const buttons = await page.$$eval('.sc-buttons button', (all) =>
            all.filter((b) => !b.hidden).map((b) => Math.round(b.getBoundingClientRect().top)));
        if (new Set(buttons).size !== 1) faults.push(`${where}: the buttons are not in one row (tops ${buttons.join(', ')})`);
        const editor = await boxOf(page, '#sc-editor');
        if (editor === null || editor.top + 200 > editor.height) faults.push(`${where}: the editor starts below the fold (top ${editor?.top})`);
        return faults;
    },
    async Debug(page, where) {
        const height = () => page.$eval('.debug-controls', (n) => n.getBoundingClientRect().height);
        const before = await height();
        await page.click('#debug-play');
        await waitForText(page, '#debug-countdown', /^Auto-stop en \d+s$/, 15000);
        const running = await height();
        await page.click('#debug-stop');
        await waitForText(page, '#debug-conn-state', 'Detenido');
        return running === before ? [] : [`${where}: the toolbar grows from ${before} to ${running} px when the console starts`];
    },
    async 'I/O'(page, where) {
        const overlaps = await page.$$eval('.io-ain:not([hidden])', (blocks) =>
            blocks.flatMap((block) => {
                const bar = block.querySelector('.io-bar').getBoundingClientRect();
                const text = block.querySelector('.io-bar-text').getBoundingClientRect();
                const apart = text.left >= bar.right || text.right <= bar.left || text.top >= bar.bottom || text.bottom <= bar.top;
                return apart ? [] : [block.querySelector('.io-bar-text').textContent];
            }));
        return overlaps.map((v) => `${where}: the value ${v} lies on its bar`);
    },
    async 'Crash log'(page, where) {
        // The PC and ELF SHA256 columns.
        const broken = await page.$$eval('#crash-rows tr', (rows) =>
            rows.flatMap((r) => [r.cells[4], r.cells[7]]).filter((c) => c && /^(0x)?[0-9a-f]+$/i.test(c.textContent)).filter((c) => {
                const range = document.createRange();
                range.selectNodeContents(c);
                return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size > 1;
            }).map((c) => c.textContent));
        return broken.map((v) => `${where}: ${v} breaks across lines`);
    },
};

for (const size of SIZES) {
    const label = `${size.width}x${size.height}`;
    test(`every section and tab at ${label}: nothing cut, every glyph drawn, what is needed in sight`, { timeout: 240000 }, async () => {
        const served = await startServed({ prefix: `ostrel-e2e-layout-${label}-`, viewport: size });
        try {
            const page = await served.newPage();
            await page.evaluate(() => document.fonts.ready);
            const faults = [];

            await typeInto(page, '#tcp-host', device.host);
            faults.push(...(await faultsOf(page, `${label} login`)));
            if (!inWindow(await boxOf(page, '#btn-login-connect'))) faults.push(`${label} login: the button Conectar is out of sight`);

            await loginTcp(page, device.host, PASSWORD);
            const collapsed = await page.$eval('#frame', (f) => f.classList.contains('collapsed'));
            if (collapsed !== size.width < 1200) faults.push(`${label}: the sidebar starts ${collapsed ? 'collapsed' : 'open'}`);

            for (const p of PAGES) {
                const where = `${label} ${p.name}`;
                await openPage(page, p.key, p.tab ?? 0);
                if (p.ready) await waitForText(page, p.ready[0], p.ready[1], 30000);
                if (p.status) await waitForText(page, `#${p.status}`, /^(Listo|)$/, 15000);
                const extra = EXTRA[p.name] ? await EXTRA[p.name](page, where) : [];
                faults.push(...extra, ...(await faultsOf(page, where)));
            }
            // Every section and tab was visited above: a new one must join the list.
            const listed = {};
            for (const p of PAGES) (listed[p.key] ??= []).push(p.name);
            for (const [key, tabs] of Object.entries(await shownTabs(page))) {
                assert.deepEqual(tabs.length > 0 ? tabs : listed[key]?.slice(0, 1), listed[key], `the tabs of ${key}`);
            }

            // On the small screen, the Dashboard with the sidebar opened by the user.
            if (size.width < 1200) {
                await openPage(page, 'dashboard');
                await waitForText(page, '#dash-lan-state', /^LAN /, 30000);
                await page.click('#navToggle');
                faults.push(...(await faultsOf(page, `${label} Inicio, sidebar open`)));
                await page.click('#navCollapseBtn');
            }
            // A dialog too: the password change.
            if (size.width < 1200) await page.click('#navToggle');
            await page.click('#openPassword');
            await waitShown(page, '#passwordModal');
            faults.push(...(await faultsOf(page, `${label} password dialog`)));
            assert.deepEqual(faults, []);
        } finally {
            await served.stop();
        }
    });
}
