// The Script page with a 3000-line script, in Debian's Chromium (serve mode) against nodeq-sim,
// each figure against a peer in the same run:
//   typing         — key press to the next painted frame (p50, p99) at the end of the script;
//                    peer: a bare <textarea> holding the same text in the same browser.
//   compile→marks  — "Compilar" on the script with one error until its line is marked in the
//                    gutter; peer: `ostrelc --json` of the same file (the compiler alone, with
//                    its process start).
//   viewer         — main-thread time per second with 200 variables selected in the viewer,
//                    reading the device; peer: a bare 200-row table whose cells are rewritten
//                    every second.
//
//   OSTREL_BIN_DIR=build/bin node bench/script_page_bench.mjs
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { binDir } from '../tests/e2e/lib/harness.mjs';
import { openPage } from '../tests/e2e/lib/pages.mjs';
import { uploadScript } from '../tests/e2e/lib/script.mjs';
import { startServed } from '../tests/e2e/lib/served.mjs';
import { startSim } from '../tests/e2e/lib/sim.mjs';
import { clickDialogButton, loginTcp, waitForDialog, waitForText } from '../tests/e2e/lib/ui.mjs';

const PASSWORD = 'bench-script-2';
const KEYS = 200;
const ROUNDS = 5;
const VIEWER_S = 10;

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

const PEER_TABLE = `<!doctype html><meta charset="utf-8"><table id="t"></table><script>
  const t = document.getElementById('t');
  for (let i = 0; i < 200; i++) t.insertRow().append(...[0, 1].map(() => document.createElement('td')));
  setInterval(() => { for (const [i, row] of [...t.rows].entries()) { row.cells[0].textContent = 'v' + i; row.cells[1].textContent = String(Math.random()); } }, 1000);
</script>`;

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ostrel-bench-script-'));
let served = null;
let sim = null;
try {
    console.log(`# Script page benchmark (load average ${os.loadavg().map((l) => l.toFixed(2)).join(' ')})`);
    const source = bigScript();
    sim = await startSim(PASSWORD, ['--tick-ms', '600000']);
    await sim.login(PASSWORD);
    await uploadScript(sim, source);
    served = await startServed({ prefix: 'ostrel-bench-script-' });
    const page = await served.newPage();
    await loginTcp(page, sim.host, PASSWORD);
    await openPage(page, 'script');
    await waitForText(page, '#sc-status', '✓ Script recuperado del dispositivo', 60000);

    // Typing on a new line after the script's last statement.
    await page.click('#sc-editor .cm-content');
    await page.keyboard.down('Control');
    await page.keyboard.press('End');
    await page.keyboard.up('Control');
    // Up to "delay(1000);": a new line after a comment would continue the comment.
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    const typed = await typeAndMeasure(page);
    // The typed line is an error now ("xxx…" is no statement): compile until it is marked.
    const compileTimes = [];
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
    const cliTimes = [];
    for (let i = 0; i < ROUNDS; i++) {
        const t0 = performance.now();
        const run = spawnSync(path.join(binDir, 'ostrelc'), ['--json', withError]);
        cliTimes.push(performance.now() - t0);
        if (run.status !== 1) throw new Error(`ostrelc --json: exit ${run.status} (one error expected)`);
    }

    // The viewer with every variable selected.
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
    const viewerBusy = await busyPerSecond(page, VIEWER_S);
    await page.close();

    const peer = await served.newPage();
    await peer.setContent(`<textarea id="t" style="width:600px;height:500px"></textarea>${PEER_TABLE}`);
    await peer.$eval('#t', (t, text) => {
        t.value = text;
    }, source);
    await peer.click('#t');
    await peer.keyboard.down('Control');
    await peer.keyboard.press('End');
    await peer.keyboard.up('Control');
    const peerTyped = await typeAndMeasure(peer);
    const peerBusy = await busyPerSecond(peer, VIEWER_S);
    await peer.close();

    console.log('| figure | page | peer | ratio |\n|---|---|---|---|');
    for (const [name, a, b] of [
        ['typing, key to paint p50', quantile(typed, 0.5), quantile(peerTyped, 0.5)],
        ['typing, key to paint p99', quantile(typed, 0.99), quantile(peerTyped, 0.99)],
        ['compile → marks (median of 5) / ostrelc --json', quantile(compileTimes, 0.5), quantile(cliTimes, 0.5)],
        [`viewer, main-thread ms per s (${rows} rows) / bare table`, viewerBusy, peerBusy],
    ]) {
        console.log(`| ${name} | ${fmt(a)} | ${fmt(b)} | ${ratio(a, b)} |`);
    }
} finally {
    await served?.stop();
    await sim?.stop();
    fs.rmSync(dir, { recursive: true, force: true });
}
