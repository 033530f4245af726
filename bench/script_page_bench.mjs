// The Script page with a 3000-line script, in Debian's Chromium (serve mode) against nodeq-sim,
// each figure against a peer in the same run:
//   typing         — key press to the next painted frame (p50, p99) at the end of the script;
//                    peer: a bare <textarea> holding the same text in the same browser.
//   compile→marks  — "Compilar" on the script with one error until its line is marked in the
//                    gutter; peer: `ostrelc --json` of the same file (the compiler alone, with
//                    its process start).
//   viewer         — main-thread time per second with 200 variables selected in the viewer,
//                    reading the device while every variable takes a new value each second;
//                    peer: a bare 200-row table whose 400 cells are rewritten every second,
//                    the 200 values changing; and the same table writing only the 200 values
//                    into their text nodes.
//
//   OSTREL_BIN_DIR=build/bin node bench/script_page_bench.mjs
//   OSTREL_BENCH_ONLY=viewer measures the viewer alone; the viewer and its peers are measured
//   in the app's window too (its own web engine, on a private Xvfb) unless OSTREL_BENCH_WINDOW=0.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

import { appBinary, binDir, startXvfb } from '../tests/e2e/lib/harness.mjs';
import { openPage } from '../tests/e2e/lib/pages.mjs';
import { uploadScript } from '../tests/e2e/lib/script.mjs';
import { startServed } from '../tests/e2e/lib/served.mjs';
import { startSim } from '../tests/e2e/lib/sim.mjs';
import { clickDialogButton, loginTcp, waitForDialog, waitForText } from '../tests/e2e/lib/ui.mjs';
import { startBenchWindow } from './lib/benchWindow.mjs';

const PASSWORD = 'bench-script-2';
const KEYS = 200;
const ROUNDS = 5;
const VIEWER_S = 10;
const VIEWER_ONLY = process.env.OSTREL_BENCH_ONLY === 'viewer';
const WINDOW = process.env.OSTREL_BENCH_WINDOW !== '0';

const quantile = (xs, q) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(q * xs.length))];
const fmt = (ms) => `${ms.toFixed(2)} ms`;
const ratio = (a, b) => (b > 0 ? (a / b).toFixed(2) : '—');

/** 3000 lines: 200 variables (40 of them telemetry), a task of statements and comments. */
function bigScript() {
    const lines = ['// Banco de prueba: 200 variables y un programa largo'];
    for (let i = 0; i < 200; i++) {
        lines.push(`${i < 40 ? 'telemetry int' : i % 2 ? 'int' : 'float'} v${i};`);
    }
    lines.push('task {');
    for (let n = 0; lines.length < 2998; n++) {
        const v = `v${n % 200}`;
        lines.push(
            n % 4 === 0
                ? `    ${v} = ${v} + 1;`
                : `    // paso ${n}: la variable ${v} sigue al caudal del tanque ${n % 7}`,
        );
    }
    lines.push('    delay(1000);', '}');
    return lines.join('\n');
}

/** Records, for every key press from now on, the time to the next painted frame. */
async function watchKeyLatency(page) {
    await page.evaluate(() => {
        window.__latency = [];
        document.addEventListener(
            'keydown',
            () => {
                const t0 = performance.now();
                // After the frame's callbacks the frame is painted; the timer runs after that.
                requestAnimationFrame(() =>
                    setTimeout(() => window.__latency.push(performance.now() - t0), 0),
                );
            },
            true,
        );
    });
}

async function typeAndMeasure(page) {
    await watchKeyLatency(page);
    await page.keyboard.type('x'.repeat(KEYS), { delay: 40 });
    await new Promise((resolve) => setTimeout(resolve, 300));
    return page.evaluate(() => window.__latency);
}

async function taskMs(cdp) {
    const { metrics } = await cdp.send('Performance.getMetrics');
    return 1000 * metrics.find((m) => m.name === 'TaskDuration').value;
}

async function busyPerSecond(page, seconds) {
    const cdp = await page.createCDPSession();
    await cdp.send('Performance.enable');
    const before = await taskMs(cdp);
    await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
    return ((await taskMs(cdp)) - before) / seconds;
}

/**
 * Gives every variable of `variables` (the compiler's list) a new value once a second, through
 * the device's own write endpoint on one kept-alive connection, until stopped: the viewer then
 * has a changed value in every row at every read, as the bare table has.
 */
function changeEverySecond(sim, variables) {
    const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
    const write = (body) =>
        new Promise((resolve, reject) => {
            const data = Buffer.from(JSON.stringify(body));
            const req = http.request(
                {
                    host: sim.address,
                    port: sim.port,
                    method: 'POST',
                    path: '/api/v1/debug/variable',
                    agent,
                    headers: { 'Content-Type': 'application/json', 'Content-Length': data.length, 'X-Token': sim.token },
                },
                (res) => {
                    const chunks = [];
                    res.on('data', (c) => chunks.push(c));
                    res.on('end', () => {
                        const envelope = JSON.parse(Buffer.concat(chunks).toString('utf8'));
                        if (envelope.ok) resolve();
                        else reject(new Error(`debug/variable: ${envelope.error}`));
                    });
                },
            );
            req.on('error', reject);
            req.end(data);
        });
    let round = 0;
    let stopped = false;
    const loop = (async () => {
        while (!stopped) {
            const t0 = Date.now();
            round++;
            for (const [i, v] of variables.entries()) {
                // Floats with decimals, integers inside 16 bits; never the value of the last round.
                const value = (v.varType & 0x70) === 64 ? round * 1.25 + i / 7 : ((round * 37 + i) % 30000) - 15000;
                await write({ address: v.address, varType: v.varType, value });
            }
            await new Promise((resolve) => setTimeout(resolve, Math.max(0, 1000 - (Date.now() - t0))));
        }
    })();
    return async () => {
        stopped = true;
        await loop;
        agent.destroy();
    };
}

/** How many of the viewer's decimal cells show another text `ms` later. */
async function changedCells(page, ms) {
    const texts = () => page.$$eval('#sc-viewer-body td.sc-viewer-dec', (tds) => tds.map((td) => td.textContent));
    const before = await texts();
    await new Promise((resolve) => setTimeout(resolve, ms));
    const after = await texts();
    return after.filter((t, i) => t !== before[i]).length;
}

/**
 * The Script page's viewer with every variable selected, reading `sim` while every variable
 * changes each second: its main-thread ms per second, its rows, and how many values changed.
 */
async function viewerLoad(page, sim, variables) {
    await page.click('#btn-viewer-choose');
    await waitForDialog(page, 'Selección de variables a visualizar');
    for (const group of ['named', 'other']) {
        await page.click(`#sc-viewer-chooser .sc-var-tab[data-group="${group}"]`).catch(() => {});
        await page.evaluate(() =>
            [...document.querySelectorAll('#sc-viewer-chooser button')]
                .find((b) => b.textContent === 'Seleccionar todas')
                ?.click(),
        );
    }
    await clickDialogButton(page, 'Cerrar');
    const rows = await page.$$eval('#sc-viewer-body tr[data-name]', (r) => r.length);
    stopChanging = changeEverySecond(sim, variables);
    // The pointer over the table, on the page and on the peer: hovering costs a hit test after
    // each layout.
    const box = await (await page.$('#sc-viewer-body')).boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    const changed = await changedCells(page, 1500);
    const busy = await busyPerSecond(page, VIEWER_S);
    await stopChanging();
    stopChanging = null;
    return { busy, rows, changed };
}

/** A peer table's main-thread ms per second, once it is seen changing all its values. */
async function peerLoad(peer) {
    const peerChanged = await peer.evaluate(async () => {
        const texts = () => [...document.querySelectorAll('#peer-table td:nth-child(2)')].map((td) => td.textContent);
        const before = texts();
        await new Promise((resolve) => setTimeout(resolve, 1500));
        return texts().filter((t, i) => t !== before[i]).length;
    });
    if (peerChanged !== 200) throw new Error(`the peer table changed ${peerChanged} of 200 values`);
    await peer.mouse.move(60, 100);
    return busyPerSecond(peer, VIEWER_S);
}

/**
 * The viewer in the app's window (its own web engine) on a private Xvfb, then both peer
 * tables in the same window, each on a blank page of its own.
 */
async function windowViewer(sim, variables) {
    const xvfb = await startXvfb();
    try {
        const window = await startBenchWindow(appBinary, xvfb.display);
        try {
            const { page } = window;
            await loginTcp(page, sim.host, PASSWORD);
            await openPage(page, 'script');
            await waitForText(page, '#sc-status', '✓ Script recuperado del dispositivo', 60000);
            const viewer = await viewerLoad(page, sim, variables);
            const peers = {};
            for (const lean of [false, true]) {
                // A new document each time: a page's global names survive setContent.
                await page.goto('about:blank');
                await page.setContent(`<!doctype html><meta charset="utf-8">${peerTable(lean)}`);
                peers[lean ? 'lean' : 'bare'] = await peerLoad(page);
            }
            return { viewer, ...peers };
        } finally {
            await window.close();
        }
    } finally {
        await xvfb.stop();
    }
}

/** The bare table; `lean` writes only the values, into their text nodes. */
const peerTable = (lean) => `<table id="peer-table"></table><script>
  const t = document.getElementById('peer-table');
  for (let i = 0; i < 200; i++) t.insertRow().append(...[0, 1].map(() => document.createElement('td')));
  for (const [i, row] of [...t.rows].entries()) { row.cells[0].textContent = 'v' + i; row.cells[1].textContent = '0'; }
  setInterval(() => { for (const [i, row] of [...t.rows].entries()) {
    ${lean ? "row.cells[1].firstChild.data = String(Math.random());" : "row.cells[0].textContent = 'v' + i; row.cells[1].textContent = String(Math.random());"}
  } }, 1000);
</script>`;

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ostrel-bench-script-'));
let served = null;
let sim = null;
let stopChanging = null;
try {
    console.log(`# Script page benchmark (load average ${os.loadavg().map((l) => l.toFixed(2)).join(' ')})`);
    const source = bigScript();
    sim = await startSim(PASSWORD, ['--tick-ms', '600000']);
    await sim.login(PASSWORD);
    await uploadScript(sim, source);
    const compiled = spawnSync(path.join(binDir, 'ostrelc'), ['--json', '-'], { input: source });
    const variables = JSON.parse(compiled.stdout.toString('utf8')).variables;
    served = await startServed({ prefix: 'ostrel-bench-script-' });
    const page = await served.newPage();
    const browser = page.browser();
    await loginTcp(page, sim.host, PASSWORD);
    await openPage(page, 'script');
    await waitForText(page, '#sc-status', '✓ Script recuperado del dispositivo', 60000);

    let typed = [];
    const compileTimes = [];
    const cliTimes = [];
    if (!VIEWER_ONLY) {
        // Typing on a new line after the script's last statement.
        await page.click('#sc-editor .cm-content');
        await page.keyboard.down('Control');
        await page.keyboard.press('End');
        await page.keyboard.up('Control');
        // Up to "delay(1000);": a new line after a comment would continue the comment.
        await page.keyboard.press('ArrowUp');
        await page.keyboard.press('End');
        await page.keyboard.press('Enter');
        typed = await typeAndMeasure(page);
        // The typed line is an error now ("xxx…" is no statement): compile until it is marked.
        for (let i = 0; i < ROUNDS; i++) {
            await page.keyboard.type(';');
            // An edit clears the marks; the compile puts them back.
            await page.waitForFunction(
                () => !document.querySelector('.cm-lineNumbers .cm-error-gutter-line'),
                { timeout: 30000 },
            );
            compileTimes.push(
                await page.evaluate(
                    () =>
                        new Promise((resolve) => {
                            const t0 = performance.now();
                            const seen = () =>
                                document.querySelector('.cm-lineNumbers .cm-error-gutter-line');
                            const observer = new MutationObserver(() => {
                                if (seen()) {
                                    observer.disconnect();
                                    resolve(performance.now() - t0);
                                }
                            });
                            observer.observe(document.body, { subtree: true, childList: true, attributes: true });
                            document.querySelector('#btn-compile').click();
                        }),
                ),
            );
        }
        const withError = path.join(dir, 'broken.osc');
        const lines = source.split('\n');
        lines.splice(lines.length - 2, 0, `${'x'.repeat(KEYS)}${';'.repeat(ROUNDS)}`);
        fs.writeFileSync(withError, lines.join('\n'));
        for (let i = 0; i < ROUNDS; i++) {
            const t0 = performance.now();
            const run = spawnSync(path.join(binDir, 'ostrelc'), ['--json', withError]);
            cliTimes.push(performance.now() - t0);
            if (run.status !== 1) throw new Error(`ostrelc --json: exit ${run.status} (one error expected)`);
        }
    }

    const viewer = await viewerLoad(page, sim, variables);
    await page.close();

    // Blank pages, each of a browser context of its own: the app's origin would refuse the
    // peers' inline script.
    const blankPage = async (html) => {
        const blank = await (await browser.createBrowserContext()).newPage();
        await blank.setContent(`<!doctype html><meta charset="utf-8">${html}`);
        return blank;
    };
    let peerTyped = [];
    if (!VIEWER_ONLY) {
        const peer = await blankPage('<textarea id="t" style="width:600px;height:500px"></textarea>');
        await peer.$eval('#t', (t, text) => {
            t.value = text;
        }, source);
        await peer.click('#t');
        await peer.keyboard.down('Control');
        await peer.keyboard.press('End');
        await peer.keyboard.up('Control');
        peerTyped = await typeAndMeasure(peer);
        await peer.close();
    }
    const peerBusy = {};
    for (const lean of [false, true]) {
        const peer = await blankPage(peerTable(lean));
        peerBusy[lean ? 'lean' : 'bare'] = await peerLoad(peer);
        await peer.close();
    }
    const windowRows = [];
    if (WINDOW) {
        const w = await windowViewer(sim, variables);
        windowRows.push(
            ['viewer in the window (Chromium 102) / bare table there', w.viewer.busy, w.bare],
            ['same / bare table writing only its values’ text nodes', w.viewer.busy, w.lean],
        );
        windowRows.note = `(window: ${w.viewer.changed} of ${w.viewer.rows} values changed over 1.5 s)`;
    }

    console.log(`(viewer: ${viewer.changed} of ${viewer.rows} values changed over 1.5 s)`);
    if (windowRows.note) console.log(windowRows.note);
    console.log('| figure | page | peer | ratio |\n|---|---|---|---|');
    for (const [name, a, b] of [
        ...(VIEWER_ONLY
            ? []
            : [
                  ['typing, key to paint p50', quantile(typed, 0.5), quantile(peerTyped, 0.5)],
                  ['typing, key to paint p99', quantile(typed, 0.99), quantile(peerTyped, 0.99)],
                  ['compile → marks (median of 5) / ostrelc --json', quantile(compileTimes, 0.5), quantile(cliTimes, 0.5)],
              ]),
        [`viewer, main-thread ms per s (${viewer.rows} rows) / bare table`, viewer.busy, peerBusy.bare],
        ['same / bare table writing only its values’ text nodes', viewer.busy, peerBusy.lean],
        ...windowRows,
    ]) {
        console.log(`| ${name} | ${fmt(a)} | ${fmt(b)} | ${ratio(a, b)} |`);
    }
} finally {
    await stopChanging?.().catch(() => {});
    await served?.stop();
    await sim?.stop();
    fs.rmSync(dir, { recursive: true, force: true });
}
