// The Log page's "Descargar todo" of a 10 000-entry log from nodeq-sim, from the click to the
// file on disk, in the desktop window and in serve mode (Debian's Chromium), each against the
// peer in the same run: Node reading the same 100 ranges from the simulator over one kept-alive
// connection and writing the same CSV.
//
// The save dialog is answered at once in both ways (it is the user's time, not the product's):
// in serve mode the page's own dialog gets the path and is submitted as soon as it appears; in
// the window the native dialog is stood in for by answering the page's `save_dialog` call
// with the path. The file counts as written when it has the peer's size; its bytes are then
// compared with the peer's. ROUNDS (default 5) alternating rounds, medians.
//
//   OSTREL_BIN_DIR=build/bin node bench/log_export_bench.mjs
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

import { appBinary, startXvfb } from '../tests/e2e/lib/harness.mjs';
import { openPage } from '../tests/e2e/lib/pages.mjs';
import { startServed } from '../tests/e2e/lib/served.mjs';
import { startSim } from '../tests/e2e/lib/sim.mjs';
import { loginTcp, waitForText } from '../tests/e2e/lib/ui.mjs';
import { median, startBenchWindow, waitForLoginInteractive } from './lib/benchWindow.mjs';

const PASSWORD = 'bench-clave-1';
const TOTAL = 10000;
const ROUNDS = Number(process.env.ROUNDS ?? 5);

const fmt = (ms) => `${ms.toFixed(0)} ms`;
const ratio = (a, b) => (b > 0 ? (a / b).toFixed(2) : '—');
const load = () => os.loadavg()[0].toFixed(2);

/** The peer: the 100 ranges over one kept-alive connection, then the CSV in one write. */
async function peerExport(sim, file) {
    const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
    const get = (p) =>
        new Promise((resolve, reject) => {
            http.get(
                { host: sim.address, port: sim.port, path: p, agent, headers: { 'X-Token': sim.token } },
                (res) => {
                    const chunks = [];
                    res.on('data', (c) => chunks.push(c));
                    res.on('end', () => resolve(JSON.parse(Buffer.concat(chunks).toString('utf8'))));
                },
            ).on('error', reject);
        });
    const t0 = performance.now();
    const lines = ['N;Variable;Valor;Fecha y hora;VarType;UnixTime'];
    for (let from = 0; from < TOTAL; from += 100) {
        const { data } = await get(`/api/v1/log/${from}/100`);
        for (const e of data.entries) {
            lines.push([e.index + 1, e.name, e.value, e.time, e.var_type, e.unix_time].join(';'));
        }
    }
    fs.writeFileSync(file, lines.join('\n'));
    agent.destroy();
    return performance.now() - t0;
}

/** Resolves with performance.now() when `file` has `size` bytes (inotify, and a poll as a net). */
function whenWritten(file, size) {
    return new Promise((resolve) => {
        const check = () => {
            try {
                if (fs.statSync(file).size !== size) return;
            } catch {
                return;
            }
            const at = performance.now();
            watcher.close();
            clearInterval(poll);
            resolve(at);
        };
        const watcher = fs.watch(path.dirname(file), check);
        const poll = setInterval(check, 20);
    });
}

/**
 * In the page: answers the next save dialog with `file` as soon as it is asked for (the page's
 * own dialog in serve mode; the core's `save_dialog` call in the window), then clicks
 * "Descargar todo". Resolves at once; `window.benchExport` gets the page's clock at the click
 * and at the dialog.
 */
function clickExport(page, file) {
    return page.evaluate(async (file) => {
        const stamps = { click: 0, dialog: 0 };
        window.benchExport = stamps;
        if (window.ostrelCore !== undefined) {
            const core = await window.ostrelCore;
            core.benchPlatform ??= core.platform;
            core.platform = (op, json, callback) => {
                if (op !== 'save_dialog') return core.benchPlatform(op, json, callback);
                stamps.dialog = performance.now();
                core.platform = core.benchPlatform;
                callback(JSON.stringify({ ok: true, result: file }));
            };
        } else {
            const observer = new MutationObserver(() => {
                const input = document.getElementById('save-dialog-path');
                if (input === null) return;
                stamps.dialog = performance.now();
                observer.disconnect();
                input.value = file;
                input.form.requestSubmit();
            });
            observer.observe(document.body, { childList: true });
        }
        stamps.click = performance.now();
        document.getElementById('btn-download-all').click();
    }, file);
}

/** One export from `page`: { dialog, file } in ms from the click. */
async function pageExport(page, file, size) {
    fs.rmSync(file, { force: true });
    const written = whenWritten(file, size);
    const t0 = performance.now();
    await clickExport(page, file);
    const at = await written;
    const stamps = await page.evaluate(() => window.benchExport);
    // The buttons come back once the export has ended.
    await page.waitForFunction(() => !document.getElementById('btn-download-all').disabled);
    return { dialog: stamps.dialog - stamps.click, file: at - t0 };
}

async function loggedInLogPage(page, sim) {
    await loginTcp(page, sim.host, PASSWORD);
    await openPage(page, 'log');
    await waitForText(page, '#log-total', String(TOTAL));
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ostrel-bench-export-'));
let sim = null;
let served = null;
let xvfb = null;
let win = null;
try {
    console.log(`# Whole-log export of ${TOTAL} entries, click to file (load ${load()})`);
    sim = await startSim(PASSWORD, ['--log-entries', String(TOTAL), '--tick-ms', '600000']);
    await sim.login(PASSWORD);
    const peerFile = path.join(dir, 'peer.csv');
    await peerExport(sim, peerFile); // warms the simulator up, and gives the size to wait for
    const expected = fs.readFileSync(peerFile);

    served = await startServed({ prefix: 'ostrel-bench-export-' });
    const servedPage = await served.newPage();
    await loggedInLogPage(servedPage, sim);
    xvfb = await startXvfb();
    win = await startBenchWindow(appBinary, xvfb.display);
    await waitForLoginInteractive(win.page);
    await loggedInLogPage(win.page, sim);

    const ways = [
        { name: 'window', page: win.page, runs: [] },
        { name: 'serve', page: servedPage, runs: [] },
    ];
    const peerRuns = [];
    const loads = [];
    let identical = true;
    for (let round = 0; round < ROUNDS; round++) {
        for (const way of ways) {
            const file = path.join(dir, `${way.name}-${round}.csv`);
            way.runs.push(await pageExport(way.page, file, expected.length));
            identical &&= fs.readFileSync(file).equals(expected);
            peerRuns.push(await peerExport(sim, peerFile));
        }
        loads.push(load());
        const last = ways.map((w) => `${w.name} ${fmt(w.runs.at(-1).file)}`).join(', ');
        console.log(`round ${round + 1}: ${last}, peer ${fmt(peerRuns.at(-1))} (load ${loads.at(-1)})`);
    }
    const peer = median(peerRuns);
    console.log(`\n| figure | product | peer (Node, one connection) | ratio |\n|---|---|---|---|`);
    for (const way of ways) {
        const dialog = median(way.runs.map((r) => r.dialog));
        const file = median(way.runs.map((r) => r.file));
        console.log(`| ${way.name}: click to save dialog (the 100 reads) | ${fmt(dialog)} | ${fmt(peer)} | ${ratio(dialog, peer)} |`);
        console.log(`| ${way.name}: click to file | ${fmt(file)} | ${fmt(peer)} | ${ratio(file, peer)} |`);
    }
    console.log(`files identical to the peer's: ${identical}; load over the rounds ${loads.join(' ')}`);
} finally {
    await win?.close();
    await xvfb?.stop();
    await served?.stop();
    await sim?.stop();
    fs.rmSync(dir, { recursive: true, force: true });
}
