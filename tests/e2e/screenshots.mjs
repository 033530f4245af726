// Screenshots of the product for reviewers, at 1280 × 800 and at a small laptop's 1024 × 600
// (one folder each, named by the size): the
// login screen, the Dashboard of a simulated NodeQ, the password dialog, the I/O page, the six
// Communications tabs, the SMS page, the Log, Clonar eventos, Crash log and Debug pages and the
// Script page (both editor themes, the variable selection dialog), and the trend charts. Serve mode in Debian's
// Chromium against nodeq-sim; every shot is taken once the screen shows what it should (no
// fixed pauses).
//
//   OSTREL_BIN_DIR=build/bin node tests/e2e/screenshots.mjs [OUT_DIR]   (default docs/screenshots)
//
// Usually run through `make screenshots` (tests/e2e/run.sh --screenshots OUT_DIR).
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

import {
    prepareCommsDevice,
    prepareLoraDevice,
    shootCommsTabs,
    shootIoAndSms,
    shootLoraTab,
} from './lib/pageShots.mjs';
import { dashboardDiff, readDashboard } from './lib/dashboard.mjs';
import { prepareScriptDevice, shootLogPages, shootScriptPage } from './lib/logScriptShots.mjs';
import { checkScreenshot, repoRoot, waitFor } from './lib/harness.mjs';
import { shootCalendarAndFirmware } from './lib/maintenanceShots.mjs';
import { shootTrends } from './lib/trendShots.mjs';
import { startServed } from './lib/served.mjs';
import { startSim } from './lib/sim.mjs';
import { openPage } from './lib/pages.mjs';
import { loginTcp, typeInto, waitForText, waitShown } from './lib/ui.mjs';

const root = path.resolve(process.argv[2] ?? path.join(repoRoot, 'docs/screenshots'));
const SIZES = [
    { width: 1280, height: 800 },
    { width: 1024, height: 600 },
];

for (const viewport of SIZES) {
    const out = path.join(root, `${String(viewport.width)}x${String(viewport.height)}`);
    fs.mkdirSync(out, { recursive: true });
    await shootAll(out, viewport);
}

/** Every screenshot at one size, into `out`. */
async function shootAll(out, viewport) {
    // A device that looks in service: Ethernet up, the cellular modem online, named software.
    const password = randomBytes(6).toString('hex');
    const device = await startSim(password, ['--tick-ms', '250', '--seed', '7']);
    let served = null;
    let lora = null;
    try {
        await device.login(password);
        const wifi = await device.config('wifi');
        await device.post('config/wifi', { wifi_sta: { ...wifi.wifi_sta, ethernet: 1 } });
        const modem = await device.config('modem');
        await device.post('config/modem', { modem: { ...modem, use_data: 1, apn: 'internet' } });
        const ntp = await device.config('ntp');
        await device.post('config/ntp', { ntp: { ...ntp, timezone: -3 } });
        await device.post('config/info', { info: { title: 'Estación Norte', version: '1.4.2' } });
        await prepareCommsDevice(device);

        served = await startServed({ prefix: 'ostrel-shots-', viewport: viewport });
        const page = await served.newPage();
        await page.evaluate(() => document.fonts.ready);

        const shootPage = async (shown, name) => {
            const file = path.join(out, name);
            await shown.mouse.move(0, 0);
            await shown.screenshot({ path: file, type: 'png' });
            checkScreenshot(assert, fs.readFileSync(file), viewport);
            console.log(`screenshots: ${path.relative(process.cwd(), file)}`);
        };
        const shoot = (name) => shootPage(page, name);

        // The login screen, with an address typed in.
        await typeInto(page, '#tcp-host', '192.168.4.1');
        await page.$eval('#tcp-host', (input) => input.blur());
        await shoot('login.png');

        // The Dashboard, once it shows the device's steady state.
        await typeInto(page, '#tcp-host', device.host);
        await typeInto(page, '#tcp-pass', password);
        await page.click('#btn-login-connect');
        await waitShown(page, '#frame');
        let diff = [];
        await waitFor(
            async () => {
                const [status, info, slaves] = await Promise.all([
                    device.status(),
                    device.config('info'),
                    device.get('slaves'),
                ]);
                diff = dashboardDiff(
                    await readDashboard(page),
                    { status, info, slaves },
                    {
                        'dash-lan-state': 'LAN conectado',
                        'dash-wan-detail': 'BG95-M3 · Conectado',
                        'dash-tz': 'Huso horario: GMT -3',
                    },
                );
                return diff.length === 0;
            },
            () => `the Dashboard to show the device: ${diff.join('; ')}`,
            30000,
        );
        await shoot('dashboard.png');

        // One dialog: the password change.
        // (from the sidebar, shown first where it starts collapsed)
        const collapsed = await page.$eval('#frame', (f) => f.classList.contains('collapsed'));
        if (collapsed) await page.click('#navToggle');
        await page.click('#openPassword');
        await waitShown(page, '#passwordModal');
        await shoot('dialog-password.png');
        await page.keyboard.press('Escape');
        await waitShown(page, '#passwordModal', false);
        if (collapsed) await page.click('#navCollapseBtn');

        // The device pages; LoRa on a second device, whose radio joins.
        await shootIoAndSms(page, shoot);
        await shootCommsTabs(page, shoot);
        await prepareScriptDevice(device);
        await shootLogPages(page, shoot, served.base);
        await shootScriptPage(page, shoot);
        await openPage(page, 'maintenance', 4);
        await waitForText(page, '#restore-status', /^(Listo|)$/, 15000);
        await page.waitForSelector('#restore-rows tr');
        await shoot('restore-points.png');
        await shootTrends(page, shoot);
        lora = await startSim(password, ['--tick-ms', '250', '--seed', '7', '--wan', 'lora']);
        await lora.login(password);
        await prepareLoraDevice(lora);
        const loraPage = await served.newPage();
        await loginTcp(loraPage, lora.host, password);
        await shootLoraTab(loraPage, (name) => shootPage(loraPage, name));

        // The Calendar and Firmware pages, on a device of their own.
        await shootCalendarAndFirmware(served, shootPage);
    } finally {
        await served?.stop();
        await lora?.stop();
        await device.stop();
    }
}
