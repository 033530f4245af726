// Idle CPU of each page in the app's window against the window benchmark's ticking peer
// (ostrel_window_peer reading a no-op every 3 s and showing the time it answered: the floor of
// a page that shows a changing reading), on a private Xvfb, against an idle nodeq-sim.
// For every page: user + system time of the window's process group over IDLE_SECONDS, the page
// open and nothing attached to it. The Script page shows the viewer with every variable of a
// small running script selected (the viewer reads them each second; its chart closed).
//
// Environment: PAGES (page keys of lib/idlePages.mjs, default IDLE_PAGES: every section, the
// Communications tabs with indicators, offline the pages that read periodically), IDLE_SECONDS
// (default 60), SETTLE_SECONDS (default 15), RUNS (default 1), OSTREL_BENCH_APP (the app to
// measure), OSTREL_BENCH_BEFORE_APP (another build measured on the same pages in the same run,
// for a before/after ratio).
import os from 'node:os';
import path from 'node:path';

import { appBinary, binDir, startXvfb } from '../tests/e2e/lib/harness.mjs';
import { uploadScript } from '../tests/e2e/lib/script.mjs';
import { startSim } from '../tests/e2e/lib/sim.mjs';
import { idleCpuSeconds, median, startBenchWindow } from './lib/benchWindow.mjs';
import { IDLE_PAGES, IDLE_SCRIPT, onPage } from './lib/idlePages.mjs';

const PAGES = (process.env.PAGES ?? IDLE_PAGES.join(',')).split(',').filter(Boolean);
const IDLE_SECONDS = Number(process.env.IDLE_SECONDS ?? 60);
const RUNS = Number(process.env.RUNS ?? 1);
// After the page opened (and for the peer, after its start): the start-up's own work goes on
// for about ten seconds (the renderer's first garbage collections and compilations on its
// worker threads, a page's first load), which is not the page's idleness.
const SETTLE_MS = Number(process.env.SETTLE_SECONDS ?? 15) * 1000;
const PASSWORD = 'bench-idle-1';
const app = process.env.OSTREL_BENCH_APP ?? appBinary;
const before = process.env.OSTREL_BENCH_BEFORE_APP ?? null;
const peer = path.join(binDir, 'ostrel_window_peer');
const SOFTWARE_DRAWING = { QT_QUICK_BACKEND: 'software', QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu' };

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function idleOf(binary, display, device, key) {
    const ticker = key === null;
    const window = await startBenchWindow(
        ticker ? peer : binary,
        display,
        ticker ? { OSTREL_PEER_TICK_MS: '3000', ...SOFTWARE_DRAWING } : {},
    );
    try {
        if (!ticker) await onPage(window.page, key, device.host, PASSWORD);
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
    await uploadScript(device, IDLE_SCRIPT);
    const rows = new Map(PAGES.map((p) => [p, { app: [], before: [] }]));
    const ticks = [];
    for (let r = 0; r < RUNS; r++) {
        // The peer at the start and at the end of every run: the machine's load moves meanwhile.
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
        ticks.push(await idleOf(null, xvfb.display, device, null));
        console.log(`run ${r + 1} ticking peer: ${ticks.at(-2).toFixed(2)} s, ${ticks.at(-1).toFixed(2)} s`);
    }
    const floor = median(ticks);
    console.log(
        `\nidle CPU over ${IDLE_SECONDS} s after ${SETTLE_MS / 1000} s, medians of ${RUNS}` +
            ` (ticking peer ${floor.toFixed(2)} s, median of ${ticks.length})`,
    );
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
            line += ` ${b.toFixed(2)} s | ${b > 0 ? (a / b).toFixed(2) : '—'} |`;
        }
        console.log(line);
    }
} finally {
    await device.stop();
    await xvfb.stop();
}
