// The trend chart: one new sample added to 8 series of 3600 points and the chart redrawn,
// main-thread time of that redraw (p50, p99), against uPlot drawing the same data on a bare
// page (the same library, no component around it), alternating in the same Chromium.
//
//   node bench/trend_chart_bench.mjs        (RUNS rounds each, default 3; STEPS per round, 200)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

import { buildTrendBench } from './trend/build.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const puppeteer = createRequire(path.join(root, 'tests/e2e/package.json'))('puppeteer-core');

const RUNS = Number(process.env.RUNS ?? 3);
const STEPS = Number(process.env.STEPS ?? 200);
const SERIES = 8;
const POINTS = 3600;

const quantile = (xs, q) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(q * xs.length))];

async function measure(browser, files, kind) {
    const page = await browser.newPage();
    await page.setViewport({ width: 1100, height: 720 });
    await page.setContent('<!doctype html><meta charset="utf-8"><body><div id="box"></div></body>');
    await page.addStyleTag({ path: files.styles });
    await page.addScriptTag({ path: files.script });
    const times = await page.evaluate(
        async (which, series, points, steps) => {
            const bench = window.trendBench[which](document.getElementById('box'), series, points);
            await bench.ready();
            const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
            const out = [];
            for (let i = 0; i < steps + 20; i++) {
                await frame();
                const t0 = performance.now();
                bench.step();
                const dt = performance.now() - t0;
                if (i >= 20) out.push(dt);
            }
            return out;
        },
        kind,
        SERIES,
        POINTS,
        STEPS,
    );
    await page.close();
    return times;
}

const out = fs.mkdtempSync(path.join(os.tmpdir(), 'ostrel-bench-trend-'));
const browser = await puppeteer.launch({
    executablePath: process.env.OSTREL_E2E_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox'],
});
try {
    const files = await buildTrendBench(out);
    const results = { product: [], peer: [] };
    for (let r = 0; r < RUNS; r++) {
        const order = r % 2 === 0 ? ['product', 'peer'] : ['peer', 'product'];
        for (const kind of order) results[kind].push(...(await measure(browser, files, kind)));
    }
    console.log(
        `# Trend chart: one sample added to ${SERIES} × ${POINTS} points, redraw ` +
            `(${RUNS} rounds × ${STEPS}, load ${os.loadavg()[0].toFixed(2)})`,
    );
    console.log('| figure | chart | bare uPlot | ratio |\n|---|---|---|---|');
    for (const [name, q] of [
        ['redraw p50', 0.5],
        ['redraw p99', 0.99],
    ]) {
        const a = quantile(results.product, q);
        const b = quantile(results.peer, q);
        console.log(`| ${name} | ${a.toFixed(2)} ms | ${b.toFixed(2)} ms | ${(a / b).toFixed(2)} |`);
    }
} finally {
    await browser.close();
    fs.rmSync(out, { recursive: true, force: true });
}
