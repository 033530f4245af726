// What a call costs the page on each of its two ways to the core, in the same run: serve mode
// (Debian's Chromium, fetch to the served core) and the desktop window (QWebChannel). 100
// sequential no-op calls (an unknown command) and 100 sequential log reads of 100 entries
// (the whole-log export's reads) from nodeq-sim with 10 000 entries. RUNS (default 3),
// OSTREL_BIN_DIR.
import os from 'node:os';

import { appBinary, startXvfb } from '../tests/e2e/lib/harness.mjs';
import { startServed } from '../tests/e2e/lib/served.mjs';
import { startSim } from '../tests/e2e/lib/sim.mjs';
import { median, startBenchWindow, waitForLoginInteractive } from './lib/benchWindow.mjs';

const RUNS = Number(process.env.RUNS ?? 3);

/** In the page: `call(name, args)` defined by `setUp`; times 100 no-ops and 100 reads. */
async function timeCalls(page, setUp, host, token, extra) {
    return page.evaluate(
        async (setUpText, host, token, extra) => {
            // eslint-disable-next-line no-new-func
            const call = await new Function('extra', `return (${setUpText})(extra)`)(extra);
            for (let i = 0; i < 10; i++) await call('bench_no_op', {});
            let t0 = performance.now();
            for (let i = 0; i < 100; i++) await call('bench_no_op', {});
            const noOps = performance.now() - t0;
            t0 = performance.now();
            for (let i = 0; i < 100; i++) {
                await call('rtu_get_log', { host, token, from: i * 100, count: 100 });
            }
            return { noOps, reads: performance.now() - t0 };
        },
        setUp.toString(),
        host,
        token,
        extra,
    );
}

function overFetch(serveToken) {
    return async (name, args) => {
        const response = await fetch(`/api/invoke/${name}`, {
            method: 'POST',
            headers: { Authorization: `Bearer ${serveToken}`, 'Content-Type': 'application/json' },
            body: JSON.stringify(args),
        });
        const envelope = await response.json();
        if (name !== 'bench_no_op' && !envelope.ok) throw new Error(JSON.stringify(envelope));
    };
}

async function overChannel() {
    const core = await window.ostrelCore;
    return (name, args) =>
        new Promise((resolve, reject) =>
            core.invoke(name, JSON.stringify(args), (text) => {
                const envelope = JSON.parse(text);
                if (name !== 'bench_no_op' && !envelope.ok) reject(new Error(text));
                else resolve();
            }),
        );
}

const device = await startSim('bench-paths', ['--log-entries', '10000']);
const token = await device.tryLogin('bench-paths');
const xvfb = await startXvfb();
const served = await startServed({ prefix: 'ostrel-bench-paths-' });
const window = await startBenchWindow(appBinary, xvfb.display);
try {
    await waitForLoginInteractive(window.page);
    const page = await served.newPage();
    const runs = [];
    for (let i = 0; i < RUNS; i++) {
        const serve = await timeCalls(page, overFetch, device.host, token, served.token);
        const win = await timeCalls(window.page, overChannel, device.host, token, null);
        runs.push({ serve, win });
        console.log(
            `run ${i + 1}: 100 no-ops serve ${serve.noOps.toFixed(0)} / window ${win.noOps.toFixed(0)} ms;` +
                ` 100 log reads serve ${serve.reads.toFixed(0)} / window ${win.reads.toFixed(0)} ms;` +
                ` load ${os.loadavg()[0].toFixed(2)}`,
        );
    }
    const m = (f) => median(runs.map(f)).toFixed(0);
    console.log(
        `\nmedians: 100 no-ops serve ${m((r) => r.serve.noOps)} / window ${m((r) => r.win.noOps)} ms;` +
            ` 100 log reads serve ${m((r) => r.serve.reads)} / window ${m((r) => r.win.reads)} ms`,
    );
} finally {
    await window.close();
    await served.stop();
    await xvfb.stop();
    await device.stop();
}
