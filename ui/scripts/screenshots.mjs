// Screenshots of the product for reviewers: the login screen, the Dashboard of a device and
// one dialog, at the window's initial size (1100 × 720).
//
//   node scripts/screenshots.mjs --url 'http://127.0.0.1:PORT/?token=…' \
//        --device HOST:PORT --password P --out DIR [--chromium /usr/bin/chromium]
//
// The URL is the one printed by `ostrel-configurator --serve` (or by scripts/devProxy.mjs);
// the device is a NodeQ or the simulator (`nodeq-sim --http …`), reached over TCP/IP.
/* global console, process, setTimeout, document */
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const args = process.argv.slice(2);
const option = (name, fallback) => {
    const at = args.indexOf(name);
    return at >= 0 && args[at + 1] !== undefined ? args[at + 1] : fallback;
};
const url = option('--url');
const device = option('--device');
const password = option('--password', '');
const out = path.resolve(option('--out', 'screenshots'));
const chromium = option('--chromium', process.env.OSTREL_E2E_CHROMIUM ?? '/usr/bin/chromium');
if (url === undefined || device === undefined) {
    console.error(
        'usage: node scripts/screenshots.mjs --url URL --device HOST[:PORT] --password P --out DIR',
    );
    process.exit(2);
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
fs.mkdirSync(out, { recursive: true });
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'ostrel-shots-'));
const browser = await puppeteer.launch({
    executablePath: chromium,
    args: [
        '--no-sandbox',
        '--headless=new',
        '--disable-gpu',
        '--disable-background-networking',
        `--user-data-dir=${profile}`,
    ],
    defaultViewport: { width: 1100, height: 720 },
});
try {
    const page = await browser.newPage();
    await page.goto(url, { waitUntil: 'load' });
    await page.waitForFunction(
        () => document.querySelector('#core-status')?.textContent === 'Núcleo listo',
        { timeout: 20000 },
    );
    await page.screenshot({ path: path.join(out, 'login.png') });

    await page.$eval(
        '#tcp-host',
        (input, value) => {
            input.value = value;
        },
        device,
    );
    await page.$eval(
        '#tcp-pass',
        (input, value) => {
            input.value = value;
        },
        password,
    );
    await page.click('#btn-login-connect');
    await page.waitForSelector('#frame:not([hidden])', { timeout: 20000 });
    // Let the first refresh and a poll arrive; a version dialog, if any, is closed first.
    await pause(3500);
    const later = await page.$('#versionMismatchModal button');
    if (later !== null) {
        await later.click();
    }
    await page.mouse.move(0, 0);
    await page.screenshot({ path: path.join(out, 'dashboard.png') });

    await page.click('#openPassword');
    await pause(300);
    await page.screenshot({ path: path.join(out, 'dialog-password.png') });
    console.log(`screenshots written to ${out}`);
} finally {
    await browser.close();
    fs.rmSync(profile, { recursive: true, force: true });
}
