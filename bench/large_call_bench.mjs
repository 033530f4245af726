// A firmware image sent from the page: the call's arguments are JSON text of megabytes (a byte
// list, about 3.6 characters per byte). The app's window gets `rtu_ota_legacy` with an address
// that fails at once (so the figures are the call's transport and parsing, not a delivery);
// the peer window (ostrel_window_peer) gets the same text for a call that does nothing, so it
// pays only what Qt's channel costs. For each size, medians of RUNS alternating windows:
//   main thread  CPU time of the window process's main thread (the one that draws the window
//                and runs the event loop) from sending the call to its answer
//   longest wait the longest a no-op call, made one after the other beside the large call,
//                waited for its answer (in the app such calls also wait, on purpose, for the
//                image's parsing on its worker, so that calls start in the order made)
// Environment: RUNS (default 3), SIZES_MB (default "1,2,4"), OSTREL_BIN_DIR,
// OSTREL_BENCH_APP (measure another build of the app in its place).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { appBinary, binDir, startXvfb } from '../tests/e2e/lib/harness.mjs';
import { median, startBenchWindow, waitForLoginInteractive } from './lib/benchWindow.mjs';

const RUNS = Number(process.env.RUNS ?? 3);
const SIZES_MB = (process.env.SIZES_MB ?? '1,2,4').split(',').map(Number);
const appUnderTest = process.env.OSTREL_BENCH_APP ?? appBinary;
const peerBinary = path.join(binDir, 'ostrel_window_peer');
const TICK_MS = 10; // USER_HZ on Linux: 100 ticks a second

function mainThreadMs(pid) {
    const stat = fs.readFileSync(`/proc/${pid}/task/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return (Number(fields[11]) + Number(fields[12])) * TICK_MS;
}

/** Sends one call of `megabytes` of bytes while pinging; resolves to the page's figures. */
function largeCall(page, command, noOp, megabytes) {
    return page.evaluate(
        async (name, ping, count) => {
            const core = await window.ostrelCore;
            const call = (what, text) => new Promise((resolve) => core.invoke(what, text, resolve));
            const bytes = new Array(count);
            for (let i = 0; i < count; i++) bytes[i] = (i * 7) & 255;
            const text = JSON.stringify({ host: '127.0.0.1:9', fileBytes: bytes });
            let done = false;
            let longest = 0;
            const pinger = (async () => {
                while (!done) {
                    const t0 = performance.now();
                    await call(ping, '{}');
                    longest = Math.max(longest, performance.now() - t0);
                }
            })();
            await new Promise((resolve) => setTimeout(resolve, 100));
            const answer = await call(name, text);
            await new Promise((resolve) => setTimeout(resolve, 100));
            done = true;
            await pinger;
            return { longest, answer: String(answer).slice(0, 200) };
        },
        command,
        noOp,
        Math.round(megabytes * 1024 * 1024),
    );
}

async function runOne(kind, display) {
    const window = await startBenchWindow(kind === 'app' ? appUnderTest : peerBinary, display);
    try {
        await waitForLoginInteractive(window.page);
        const figures = {};
        for (const mb of SIZES_MB) {
            const before = mainThreadMs(window.proc.pid);
            const { longest, answer } =
                kind === 'app'
                    ? await largeCall(window.page, 'rtu_ota_legacy', 'bench_no_op', mb)
                    : await largeCall(window.page, 'noop', 'noop', mb);
            // The app must have parsed the image and then failed on the address.
            if (kind === 'app' && !answer.includes('"ok":false')) {
                throw new Error(`unexpected answer: ${answer}`);
            }
            figures[mb] = { mainMs: mainThreadMs(window.proc.pid) - before, longestMs: longest };
        }
        return figures;
    } finally {
        await window.close();
    }
}

const xvfb = await startXvfb();
try {
    const results = { app: [], peer: [] };
    for (let i = 0; i < RUNS; i++) {
        for (const kind of i % 2 === 0 ? ['app', 'peer'] : ['peer', 'app']) {
            const figures = await runOne(kind, xvfb.display);
            results[kind].push(figures);
            const line = SIZES_MB.map(
                (mb) => `${mb} MB: main ${figures[mb].mainMs} ms, wait ${figures[mb].longestMs.toFixed(0)} ms`,
            );
            console.log(`run ${i + 1} ${kind.padEnd(4)} ${line.join('; ')}; load ${os.loadavg()[0].toFixed(2)}`);
        }
    }
    console.log(`\nmedians of ${RUNS} alternating runs`);
    console.log('| image | main thread, app / peer (ratio) | longest wait, app / peer (ratio) |');
    console.log('|---|---|---|');
    for (const mb of SIZES_MB) {
        const pick = (kind, key) => median(results[kind].map((r) => r[mb][key]));
        const cell = (key) => {
            const app = pick('app', key);
            const peer = pick('peer', key);
            return `${app.toFixed(0)} / ${peer.toFixed(0)} ms (${(app / peer).toFixed(2)})`;
        };
        console.log(`| ${mb} MB | ${cell('mainMs')} | ${cell('longestMs')} |`);
    }
} finally {
    await xvfb.stop();
}
