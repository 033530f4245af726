// Idle CPU of each page in the app's window against the window benchmark's ticking peer
// (ostrel_window_peer reading a no-op every 3 s and showing the time it answered: the floor of
// a page that shows a changing reading), on a private Xvfb, against an idle nodeq-sim.
// For every page: user + system time of the window's process group over IDLE_SECONDS, the page
// open and nothing attached to it. The Script page shows the viewer with every variable of a
// small running script selected (the viewer reads them each second; its chart closed).
//
// Environment: PAGES (section keys, default every section), IDLE_SECONDS (default 60), RUNS
// (default 1), OSTREL_BENCH_APP (the app to measure), OSTREL_BENCH_BEFORE_APP (another build
// measured on the same pages in the same run, for a before/after ratio).
import os from 'node:os';
import path from 'node:path';

import { appBinary, binDir, startXvfb } from '../tests/e2e/lib/harness.mjs';
import { openPage } from '../tests/e2e/lib/pages.mjs';
import { uploadScript } from '../tests/e2e/lib/script.mjs';
import { startSim } from '../tests/e2e/lib/sim.mjs';
import { clickDialogButton, loginTcp, waitForDialog, waitForText } from '../tests/e2e/lib/ui.mjs';
import { idleCpuSeconds, median, startBenchWindow } from './lib/benchWindow.mjs';

const PAGES = (process.env.PAGES ?? 'dashboard,io,communications,log,sms,eventos,script,maintenance')
    .split(',')
    .filter(Boolean);
const IDLE_SECONDS = Number(process.env.IDLE_SECONDS ?? 60);
const RUNS = Number(process.env.RUNS ?? 1);
const SETTLE_MS = 3000;
const PASSWORD = 'bench-idle-1';
const app = process.env.OSTREL_BENCH_APP ?? appBinary;
const before = process.env.OSTREL_BENCH_BEFORE_APP ?? null;
const peer = path.join(binDir, 'ostrel_window_peer');
const SOFTWARE_DRAWING = { QT_QUICK_BACKEND: 'software', QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu' };
const SCRIPT = 'telemetry int nivel;\ntelemetry float caudal;\nint bomba;\ntask { nivel = nivel + 1; delay(1000); }';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function onPage(page, key) {
    await openPage(page, key);
    if (key === 'script') {
        await waitForText(page, '#sc-status', /Script recuperado/, 30000);
        await page.click('#btn-viewer-choose');
        await waitForDialog(page, 'Selección de variables a visualizar');
        await page.evaluate(() =>
            [...document.querySelectorAll('#sc-viewer-chooser button')]
                .find((b) => b.textContent === 'Seleccionar todas')
                ?.click(),
        );
        await clickDialogButton(page, 'Cerrar');
    }
}

async function idleOf(binary, display, device, key) {
    const ticker = key === null;
    const window = await startBenchWindow(
        ticker ? peer : binary,
        display,
        ticker ? { OSTREL_PEER_TICK_MS: '3000', ...SOFTWARE_DRAWING } : {},
    );
    try {
        if (!ticker) {
            await loginTcp(window.page, device.host, PASSWORD);
            await onPage(window.page, key);
        }
        await window.detach();
        await sleep(SETTLE_MS);
        return await idleCpuSeconds(window.proc.pid, IDLE_SECONDS);
    } finally {
        await window.close();
    }
}

const xvfb = await startXvfb();
const device = await startSim(PASSWORD);
try {
    await device.login(PASSWORD);
    await uploadScript(device, SCRIPT);
    const rows = new Map(PAGES.map((p) => [p, { app: [], before: [] }]));
    const ticks = [];
    for (let r = 0; r < RUNS; r++) {
        ticks.push(await idleOf(null, xvfb.display, device, null));
        for (const key of PAGES) {
            const row = rows.get(key);
            const builds = before === null ? ['app'] : r % 2 === 0 ? ['app', 'before'] : ['before', 'app'];
            for (const build of builds) {
                row[build].push(await idleOf(build === 'app' ? app : before, xvfb.display, device, key));
            }
            console.log(
                `run ${r + 1} ${key}: app ${row.app.at(-1).toFixed(2)} s` +
                    (before === null ? '' : `, before ${row.before.at(-1).toFixed(2)} s`) +
                    ` / ${IDLE_SECONDS} s, load ${os.loadavg()[0].toFixed(2)}`,
            );
        }
    }
    const floor = median(ticks);
    console.log(`\nidle CPU over ${IDLE_SECONDS} s, medians of ${RUNS} (ticking peer ${floor.toFixed(2)} s)`);
    console.log(
        before === null
            ? '| page | app | ticking peer | ratio |\n|---|---|---|---|'
            : '| page | app | ticking peer | ratio | before | app / before |\n|---|---|---|---|---|---|',
    );
    for (const [key, row] of rows) {
        const a = median(row.app);
        let line = `| ${key} | ${a.toFixed(2)} s | ${floor.toFixed(2)} s | ${(a / floor).toFixed(2)} |`;
        if (before !== null) {
            const b = median(row.before);
            line += ` ${b.toFixed(2)} s | ${(a / b).toFixed(2)} |`;
        }
        console.log(line);
    }
} finally {
    await device.stop();
    await xvfb.stop();
}
