// rtu_get_status from the page: the app's window calls the core over its channel, the core
// asks the simulator over one kept-alive connection, the answer comes back to the page. The
// peer is curl fetching the same URL over one kept-alive connection, in the same run.
//   page p50   sequential calls timed in blocks of 20 (the page's clock is coarsened to
//              0.1 ms, too coarse for one call); the median block's time per call
//   bridge p50 a call that does nothing (an unknown command), the same way: the channel's share
//   app:// XHR a GET of the page's index.html from the scheme handler, the same way: the floor
//              of a route for calls through the scheme handler instead of the channel
//   curl       COUNT GETs on one curl command line (one connection), time per call
// Environment: RUNS (default 3), COUNT (calls per run, default 2000), OSTREL_BIN_DIR,
// OSTREL_BENCH_APP (measure another build of the app in its place).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';

import { appBinary, startXvfb } from '../tests/e2e/lib/harness.mjs';
import { startSim } from '../tests/e2e/lib/sim.mjs';
import { median, startBenchWindow, waitForLoginInteractive } from './lib/benchWindow.mjs';

const RUNS = Number(process.env.RUNS ?? 3);
const COUNT = Number(process.env.COUNT ?? 2000);
const BLOCK = 20;
const PASSWORD = 'bench-pw';
const appUnderTest = process.env.OSTREL_BENCH_APP ?? appBinary;

/** Per-call medians (µs) of `command` with `args`, and its 90th percentile. */
function timeCalls(page, command, args) {
    return page.evaluate(
        async (name, argsText, count, block) => {
            const core = await window.ostrelCore;
            const call = () =>
                new Promise((resolve, reject) =>
                    core.invoke(name, argsText, (text) => {
                        const envelope = JSON.parse(text);
                        if (name !== 'bench_no_op' && !envelope.ok) reject(new Error(text));
                        else resolve();
                    }),
                );
            for (let i = 0; i < 200; i++) await call();
            const times = [];
            for (let i = 0; i < count / block; i++) {
                const t0 = performance.now();
                for (let j = 0; j < block; j++) await call();
                times.push(((performance.now() - t0) / block) * 1000);
            }
            times.sort((a, b) => a - b);
            return {
                p50: times[Math.floor(times.length / 2)],
                p90: times[Math.floor(times.length * 0.9)],
            };
        },
        command,
        JSON.stringify(args),
        COUNT,
        BLOCK,
    );
}

/**
 * The other way a page reaches the core inside the window: an XHR to the app:// scheme handler
 * (here for the page's own index.html, no command at all), timed as the calls are: the floor a
 * command route through the scheme handler would start from.
 */
function timeSchemeRequests(page) {
    return page.evaluate(
        async (count, block) => {
            const get = () =>
                new Promise((resolve, reject) => {
                    const request = new XMLHttpRequest();
                    request.open('GET', 'app://ui/index.html');
                    request.onload = resolve;
                    request.onerror = reject;
                    request.send();
                });
            for (let i = 0; i < 50; i++) await get();
            const times = [];
            for (let i = 0; i < count / block / 4; i++) {
                const t0 = performance.now();
                for (let j = 0; j < block; j++) await get();
                times.push(((performance.now() - t0) / block) * 1000);
            }
            times.sort((a, b) => a - b);
            return { p50: times[Math.floor(times.length / 2)] };
        },
        COUNT,
        BLOCK,
    );
}

function curlPerCallUs(host, token) {
    const urls = Array.from({ length: COUNT }, () => `http://${host}/api/v1/status`);
    const t0 = process.hrtime.bigint();
    execFileSync('curl', ['-s', '-o', '/dev/null', '-H', `X-Token: ${token}`, ...urls]);
    return Number(process.hrtime.bigint() - t0) / 1000 / COUNT;
}

async function runOne(display, device) {
    const window = await startBenchWindow(appUnderTest, display);
    try {
        const { page } = window;
        await waitForLoginInteractive(page);
        const token = await page.evaluate(
            async (host, password) => {
                const core = await window.ostrelCore;
                const text = await new Promise((resolve) =>
                    core.invoke('rtu_auth', JSON.stringify({ host, password }), resolve),
                );
                return JSON.parse(text).result;
            },
            device.host,
            PASSWORD,
        );
        if (typeof token !== 'string') throw new Error('login to the simulator failed');
        // Alternate the app's calls and curl's, so load changes fall on both.
        const status = await timeCalls(page, 'rtu_get_status', { host: device.host, token });
        const curlUs = curlPerCallUs(device.host, token);
        const bridge = await timeCalls(page, 'bench_no_op', {});
        const scheme = await timeSchemeRequests(page);
        return { status, bridge, scheme, curlUs, load: os.loadavg()[0].toFixed(2) };
    } finally {
        await window.close();
    }
}

async function main() {
    if (!fs.existsSync(appUnderTest)) throw new Error(`${appUnderTest} is missing: build first`);
    const xvfb = await startXvfb();
    const device = await startSim(PASSWORD);
    const runs = [];
    try {
        for (let i = 0; i < RUNS; i++) {
            const r = await runOne(xvfb.display, device);
            runs.push(r);
            console.log(
                `run ${i + 1}: rtu_get_status from the page p50 ${r.status.p50.toFixed(0)} µs` +
                    ` (p90 ${r.status.p90.toFixed(0)}), bridge no-op p50 ${r.bridge.p50.toFixed(0)} µs,` +
                    ` app:// XHR p50 ${r.scheme.p50.toFixed(0)} µs,` +
                    ` curl ${r.curlUs.toFixed(0)} µs/call, load ${r.load}`,
            );
        }
    } finally {
        await device.proc.stop();
        await xvfb.stop();
    }
    const page = median(runs.map((r) => r.status.p50));
    const bridge = median(runs.map((r) => r.bridge.p50));
    const scheme = median(runs.map((r) => r.scheme.p50));
    const curl = median(runs.map((r) => r.curlUs));
    console.log(
        `\nmedians of ${RUNS} runs: rtu_get_status from the page p50 ${page.toFixed(0)} µs,` +
            ` of which the bridge ${bridge.toFixed(0)} µs; curl ${curl.toFixed(0)} µs/call;` +
            ` an app:// XHR ${scheme.toFixed(0)} µs;` +
            ` ratio page/curl ${(page / curl).toFixed(2)}`,
    );
}

main().then(
    () => process.exit(0),
    (error) => {
        console.error(error);
        process.exit(1);
    },
);
