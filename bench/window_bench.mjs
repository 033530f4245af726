// The window benchmark: the app's window and a minimal QWebEngineView + QWebChannel window
// (ostrel_window_peer, built the same way) run one after the other on a private Xvfb,
// alternating, and compared by the medians of:
//   start-up      process start to the login screen usable (the page's "login-interactive"
//                 performance mark, read afterwards: nothing watches the page while it starts)
//   html → ready  the page's HTML response to that mark
//   PSS           the whole process group (window + web engine helpers) on the idle login screen
//   bridge p50    a call over the channel that does nothing (the app: an unknown command)
//   idle CPU      user + system time of the process group over IDLE_SECONDS, the app on the
//                 Dashboard of an idle simulated device, the peer on its login form; and a
//                 third window, the peer reading a no-op through the channel every 3 s and
//                 showing the time it answered (as the Dashboard shows the device's clock),
//                 drawn the way the app draws on this display: the floor of a page that
//                 shows a changing reading
// Environment: RUNS (pairs, default 3), IDLE_SECONDS (default 60), BRIDGE_CALLS (default 2000),
// OSTREL_BIN_DIR.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { appBinary, binDir, startXvfb } from '../tests/e2e/lib/harness.mjs';
import { startSim } from '../tests/e2e/lib/sim.mjs';
import { loginTcp } from '../tests/e2e/lib/ui.mjs';
import {
    groupPids,
    groupTicks,
    median,
    startBenchWindow,
    waitForLoginInteractive,
} from './lib/benchWindow.mjs';

const RUNS = Number(process.env.RUNS ?? 3);
const IDLE_SECONDS = Number(process.env.IDLE_SECONDS ?? 60);
const BRIDGE_CALLS = Number(process.env.BRIDGE_CALLS ?? 2000);
const SETTLE_MS = 3000;
const PASSWORD = 'bench-pw';
const TICKS_PER_SECOND = 100; // USER_HZ on Linux

const peerBinary = path.join(binDir, 'ostrel_window_peer');
// Another build of the app to measure in its place (an earlier one, for a before/after figure).
const appUnderTest = process.env.OSTREL_BENCH_APP ?? appBinary;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Proportional set size of the group, in kB. */
function groupPss(pgid) {
    let kb = 0;
    for (const pid of groupPids(pgid)) {
        try {
            const m = /^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
            if (m) kb += Number(m[1]);
        } catch {
            /* ended meanwhile */
        }
    }
    return kb;
}

function loadAverage() {
    return os.loadavg()[0].toFixed(2);
}

/** Waits for the page's mark and reads the start-up figures from its timeline. */
async function startupFigures(page, startedAt) {
    await waitForLoginInteractive(page);
    return page.evaluate((spawned) => {
        const mark = performance.getEntriesByName('login-interactive')[0];
        const nav = performance.getEntriesByType('navigation')[0];
        return {
            startupMs: performance.timeOrigin + mark.startTime - spawned,
            htmlToReadyMs: mark.startTime - nav.responseEnd,
        };
    }, startedAt);
}

/**
 * The median no-op call over the channel, in microseconds: sequential calls timed in blocks
 * of 20 (the page's clock is coarsened to 0.1 ms, too coarse for one call).
 */
function bridgeP50(page, command) {
    return page.evaluate(
        async (name, count) => {
            const core = await window.ostrelCore;
            const call = () => new Promise((resolve) => core.invoke(name, '{}', resolve));
            for (let i = 0; i < 200; i++) await call();
            const block = 20;
            const times = [];
            for (let i = 0; i < count / block; i++) {
                const t0 = performance.now();
                for (let j = 0; j < block; j++) await call();
                times.push((performance.now() - t0) / block);
            }
            times.sort((a, b) => a - b);
            return times[Math.floor(times.length / 2)] * 1000;
        },
        command,
        BRIDGE_CALLS,
    );
}

async function idleCpuSeconds(pgid) {
    const before = groupTicks(pgid);
    await sleep(IDLE_SECONDS * 1000);
    const after = groupTicks(pgid);
    let ticks = 0;
    for (const [pid, t] of after) ticks += t - (before.get(pid) ?? 0);
    return ticks / TICKS_PER_SECOND;
}

// The app draws in software where OpenGL runs on the CPU (Xvfb's llvmpipe): the ticking peer
// is drawn the same way, so that the two compare the pages' work.
const SOFTWARE_DRAWING = { QT_QUICK_BACKEND: 'software', QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu' };

async function runOne(kind, display, device) {
    const startedAt = Date.now();
    const window = await startBenchWindow(
        kind === 'app' ? appUnderTest : peerBinary,
        display,
        kind === 'ticker' ? { OSTREL_PEER_TICK_MS: '3000', ...SOFTWARE_DRAWING } : {},
    );
    try {
        const { page, proc } = window;
        const figures = await startupFigures(page, startedAt);
        await sleep(SETTLE_MS);
        figures.pssMb = groupPss(proc.pid) / 1024;
        figures.bridgeUs = await bridgeP50(page, kind === 'app' ? 'bench_no_op' : 'noop');
        if (kind === 'app') {
            await loginTcp(page, device.host, PASSWORD);
            await page.waitForFunction(
                () => document.querySelector('#dash-model')?.textContent !== '—',
                { timeout: 30000 },
            );
        }
        // Nothing looks at the page while it idles.
        await window.detach();
        await sleep(SETTLE_MS);
        figures.idleCpuS = await idleCpuSeconds(proc.pid);
        figures.load = loadAverage();
        return figures;
    } finally {
        await window.close();
    }
}

async function main() {
    for (const binary of [appUnderTest, peerBinary]) {
        if (!fs.existsSync(binary)) throw new Error(`${binary} is missing: build first`);
    }
    const xvfb = await startXvfb();
    const device = await startSim(PASSWORD);
    const results = { app: [], peer: [], ticker: [] };
    try {
        for (let i = 0; i < RUNS; i++) {
            // Alternate which goes first, so neither always meets the machine in the same state.
            const order = i % 2 === 0 ? ['app', 'peer', 'ticker'] : ['ticker', 'peer', 'app'];
            for (const kind of order) {
                const r = await runOne(kind, xvfb.display, device);
                results[kind].push(r);
                console.log(
                    `run ${i + 1} ${kind.padEnd(6)} start ${r.startupMs.toFixed(0)} ms` +
                        ` (html→ready ${r.htmlToReadyMs.toFixed(0)} ms), PSS ${r.pssMb.toFixed(0)} MB,` +
                        ` bridge p50 ${r.bridgeUs.toFixed(0)} µs, idle CPU ${r.idleCpuS.toFixed(2)} s` +
                        ` / ${IDLE_SECONDS} s, load ${r.load}`,
                );
            }
        }
    } finally {
        await device.proc.stop();
        await xvfb.stop();
    }
    const rows = [
        ['start → login interactive (ms)', 'startupMs', 0],
        ['· HTML response → interactive (ms)', 'htmlToReadyMs', 0],
        ['PSS idle on the login screen (MB)', 'pssMb', 0],
        ['bridge no-op p50 (µs)', 'bridgeUs', 0],
        [`idle CPU over ${IDLE_SECONDS} s (s; app on the Dashboard)`, 'idleCpuS', 2],
    ];
    console.log(`\nmedians of ${RUNS} alternating runs (load at the end: ${loadAverage()})`);
    console.log('| figure | app | peer | ratio app/peer |\n|---|---|---|---|');
    for (const [label, key, digits] of rows) {
        const a = median(results.app.map((r) => r[key]));
        const p = median(results.peer.map((r) => r[key]));
        console.log(`| ${label} | ${a.toFixed(digits)} | ${p.toFixed(digits)} | ${(a / p).toFixed(2)} |`);
    }
    const app = median(results.app.map((r) => r.idleCpuS));
    const ticker = median(results.ticker.map((r) => r.idleCpuS));
    console.log(
        `| idle CPU against the peer showing a reading every 3 s (s) | ${app.toFixed(2)} |` +
            ` ${ticker.toFixed(2)} | ${(app / ticker).toFixed(2)} |`,
    );
}

main().then(
    () => process.exit(0),
    (error) => {
        console.error(error);
        process.exit(1);
    },
);
