// The Debug console in Debian's Chromium (serve mode) against nodeq-sim: the Debug page holding
// 5000 lines while the device writes about 200 lines a read: main-thread time per read, the
// longest task, and a full redraw with and without a filter; the peer is a bare <pre> in the
// same browser fed the same text in the same chunks (plain text, no colours, no filter rules).
// The whole-log export has its own benchmark (log_export_bench.mjs).
//
//   OSTREL_BIN_DIR=build/bin node bench/pages_bench.mjs
import os from 'node:os';

import { waitFor } from '../tests/e2e/lib/harness.mjs';
import { openPage } from '../tests/e2e/lib/pages.mjs';
import { startServed } from '../tests/e2e/lib/served.mjs';
import { startSim } from '../tests/e2e/lib/sim.mjs';
import { loginTcp, typeInto, waitForText } from '../tests/e2e/lib/ui.mjs';

const PASSWORD = 'bench-clave-1';
const READ_MS = 700;
const HELD_LINES = 5000;
const SAMPLE_S = 20;
// OSTREL_BENCH_CPU_SLOWDOWN=N runs both console pages on a CPU N times slower (the browser's
// own throttling): a loaded or slower machine, the same for the page and its peer.
const SLOWDOWN = Number(process.env.OSTREL_BENCH_CPU_SLOWDOWN ?? '1');

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (ms) => `${ms.toFixed(2)} ms`;
const ratio = (a, b) => (b > 0 ? (a / b).toFixed(2) : '—');

/** Main-thread task time (ms) of `page` so far, from the browser's own counters. */
async function taskMs(cdp) {
    const { metrics } = await cdp.send('Performance.getMetrics');
    return 1000 * metrics.find((m) => m.name === 'TaskDuration').value;
}

/**
 * Starts a trace of the browser; `stop()` gives the durations (ms) of the tasks run on the
 * busiest renderer main thread meanwhile (the page's: every other page is idle). Every task
 * counts, not only those the page's own long-task observer reports (over 50 ms).
 */
async function traceTasks(page) {
    await page.tracing.start({ categories: ['disabled-by-default-devtools.timeline', 'toplevel'] });
    return {
        async stop() {
            const { traceEvents } = JSON.parse(Buffer.from(await page.tracing.stop()).toString('utf8'));
            const mains = new Set(
                traceEvents
                    .filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain')
                    .map((e) => `${e.pid}:${e.tid}`),
            );
            const byThread = new Map();
            for (const e of traceEvents) {
                const key = `${e.pid}:${e.tid}`;
                if (e.ph !== 'X' || !mains.has(key)) continue;
                if (e.name !== 'ThreadControllerImpl::RunTask' && e.name !== 'RunTask') continue;
                if (!byThread.has(key)) byThread.set(key, []);
                byThread.get(key).push({ ts: e.ts, end: e.ts + (e.dur ?? 0) });
            }
            let busiest = [];
            for (const tasks of byThread.values()) {
                const total = (ts) => ts.reduce((sum, t) => sum + t.end - t.ts, 0);
                if (total(tasks) > total(busiest)) busiest = tasks;
            }
            // Outermost tasks only: a task run inside another is part of it.
            busiest.sort((a, b) => a.ts - b.ts);
            const outer = [];
            for (const t of busiest) {
                const last = outer.at(-1);
                if (last !== undefined && t.ts < last.end) continue;
                outer.push(t);
            }
            return outer.map((t) => (t.end - t.ts) / 1000);
        },
    };
}

/** Times `rounds` full redraws of the console node `selector` by typing `filters` in turn. */
function redrawTimes(page, inputSelector, filters, rounds) {
    return page.evaluate(
        (selector, texts, n) => {
            const input = document.querySelector(selector);
            const out = Object.fromEntries(texts.map((t) => [t, []]));
            for (let i = 0; i < n; i++) {
                for (const text of texts) {
                    input.value = text;
                    const t0 = performance.now();
                    input.dispatchEvent(new Event('input'));
                    // Reading the layout makes the browser do the work now, not after the timer.
                    void document.body.offsetHeight;
                    out[text].push(performance.now() - t0);
                }
            }
            input.value = '';
            input.dispatchEvent(new Event('input'));
            return out;
        },
        inputSelector,
        filters,
        rounds,
    );
}

const PEER_PAGE = `<!doctype html><meta charset="utf-8"><title>peer</title>
<input id="filter"><pre id="out" style="height:520px;overflow:auto"></pre>
<script>
  const lines = [];
  const out = document.getElementById('out');
  const filter = document.getElementById('filter');
  function redraw() {
    const f = filter.value;
    out.textContent = (f ? lines.filter((l) => l.includes(f)) : lines).join('\\n');
    out.scrollTop = out.scrollHeight;
  }
  filter.addEventListener('input', redraw);
  window.feed = (text) => {
    lines.push(...text.split('\\n'));
    if (lines.length > ${HELD_LINES}) lines.splice(0, lines.length - ${HELD_LINES});
    redraw();
  };
</script>`;

async function debugConsoleBench(served, sim) {
    const page = await served.newPage();
    const cdp = await page.createCDPSession();
    await cdp.send('Performance.enable');
    await loginTcp(page, sim.host, PASSWORD);
    await openPage(page, 'maintenance', 0);
    await page.waitForSelector('#debug-timeout');
    await typeInto(page, '#debug-timeout', '300');
    await page.click('.debug-timeout button');
    await waitForText(page, '#debug-status', 'Timeout guardado');
    await page.click('#debug-play');
    await waitForText(page, '#debug-conn-state', 'Conectado');
    // The page draws only the lines in view: its console tells every line it holds (a
    // console drawn whole, as before, by its text).
    const shownText = () =>
        page.$eval('#debug-console', (n) => (n.consoleText ? n.consoleText() : n.textContent));
    const held = async () => (await shownText()).split('\n').length - 1;
    await waitFor(async () => (await held()) >= HELD_LINES, 'the console to hold 5000 lines', 120000);
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: SLOWDOWN });

    const trace = await traceTasks(page);
    const before = await taskMs(cdp);
    const t0 = Date.now();
    await new Promise((resolve) => setTimeout(resolve, SAMPLE_S * 1000));
    const busy = (await taskMs(cdp)) - before;
    const reads = ((Date.now() - t0) / READ_MS) | 0;
    const tasks = await trace.stop();
    const text = (await shownText()).replace(/\n$/, '');
    const redraws = await redrawTimes(page, '#debug-filter-text', ['', 'Heap'], 15);
    await page.click('#debug-stop');
    await page.close();

    // The peer: the same text, 200 lines a chunk every 700 ms, into a bare <pre>.
    const lines = text.split('\n');
    // A blank page of a browser context of its own: the app's origin refuses an inline script.
    const peer = await (await page.browser().createBrowserContext()).newPage();
    await peer.setContent(PEER_PAGE);
    const peerCdp = await peer.createCDPSession();
    await peerCdp.send('Performance.enable');
    await peerCdp.send('Emulation.setCPUThrottlingRate', { rate: SLOWDOWN });
    await peer.evaluate((t) => window.feed(t), lines.join('\n'));
    const peerTrace = await traceTasks(peer);
    const peerBefore = await taskMs(peerCdp);
    const perRead = Math.max(1, Math.round(lines.length / ((SAMPLE_S * 1000) / READ_MS)));
    for (let i = 0; i < reads; i++) {
        const chunk = lines.slice((i * perRead) % lines.length, ((i * perRead) % lines.length) + perRead);
        await peer.evaluate((t) => window.feed(t), chunk.join('\n'));
        await new Promise((resolve) => setTimeout(resolve, READ_MS));
    }
    const peerBusy = (await taskMs(peerCdp)) - peerBefore;
    const peerTasks = await peerTrace.stop();
    const peerRedraws = await redrawTimes(peer, '#filter', ['', 'Heap'], 15);
    await peer.close();

    const rows = [
        ['main-thread time per read', busy / reads, peerBusy / reads],
        ['redraw of 5000 lines, no filter (median)', median(redraws['']), median(peerRedraws[''])],
        ['redraw with a filter (median)', median(redraws.Heap), median(peerRedraws.Heap)],
        ['longest task while reading', Math.max(0, ...tasks), Math.max(0, ...peerTasks)],
    ];
    const cpu = SLOWDOWN === 1 ? '' : `, CPU throttled ${SLOWDOWN}×`;
    console.log(`\n## Debug console: ${HELD_LINES} lines held, ~${perRead} lines a read, ${reads} reads${cpu}`);
    console.log('| figure | page | peer (bare <pre>) | ratio |\n|---|---|---|---|');
    for (const [name, a, b] of rows) console.log(`| ${name} | ${fmt(a)} | ${fmt(b)} | ${ratio(a, b)} |`);
    const over = (ts) => ts.filter((t) => t > 50).length;
    console.log(
        `tasks over 50 ms while reading (${SAMPLE_S} s, traced): page ${over(tasks)}, peer ${over(peerTasks)}`,
    );
}

const sims = [];
let served = null;
try {
    console.log(`# Page benchmarks (load average ${os.loadavg().map((l) => l.toFixed(2)).join(' ')})`);
    served = await startServed({ prefix: 'ostrel-bench-pages-' });
    const chatty = await startSim(PASSWORD, [
        '--debug-chatter', '200', '--tick-ms', String(READ_MS), '--debug-buffer', '1048576',
    ]);
    sims.push(chatty);
    await chatty.login(PASSWORD);
    await debugConsoleBench(served, chatty);
} finally {
    for (const s of sims) await s.stop();
    await served?.stop();
}
