// Where an idle page's time goes: for each page (PAGES, as idle_pages_bench.mjs opens them),
// the renderer's counters from Performance.getMetrics over IDLE_SECONDS (layouts, style
// recalculations, script and task time) and the CPU of each process of the window's group.
// The page stays attached (the debugger's own cost is in the figures): for finding causes,
// not for the ratio, which idle_pages.sh measures detached.
import { appBinary, binDir, startXvfb } from '../tests/e2e/lib/harness.mjs';
import { startSim } from '../tests/e2e/lib/sim.mjs';
import { uploadScript } from '../tests/e2e/lib/script.mjs';
import { loginTcp } from '../tests/e2e/lib/ui.mjs';
import { groupTicks, startBenchWindow } from './lib/benchWindow.mjs';
import { IDLE_PAGES, IDLE_SCRIPT, onPage } from './lib/idlePages.mjs';
import fs from 'node:fs';
import path from 'node:path';

const PAGES = (process.env.PAGES ?? IDLE_PAGES.join(',')).split(',').filter(Boolean);
const IDLE_SECONDS = Number(process.env.IDLE_SECONDS ?? 20);
const PASSWORD = 'bench-idle-1';
const app = process.env.OSTREL_BENCH_APP ?? appBinary;
// As idle_pages_bench.mjs starts the ticking peer ("peer" in PAGES).
const PEER_ENV = {
    OSTREL_PEER_TICK_MS: '3000',
    QT_QUICK_BACKEND: 'software',
    QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu',
};
// APP_CHROMIUM_FLAGS: the web engine's switches for the app (for example a start-up trace).
const APP_ENV =
    process.env.APP_CHROMIUM_FLAGS === undefined
        ? {}
        : { QTWEBENGINE_CHROMIUM_FLAGS: process.env.APP_CHROMIUM_FLAGS };
const KEYS = ['LayoutCount', 'RecalcStyleCount', 'LayoutDuration', 'RecalcStyleDuration', 'ScriptDuration', 'TaskDuration', 'Nodes', 'JSEventListeners'];

// EVAL: a script run in the page once it is open (to try a change by hand); DETACH=1: the
// debugger detached while measuring (no counters then, only the CPU).
const EVAL = process.env.EVAL ?? null;
const DETACH = process.env.DETACH === '1';
// PAINTS=1: list the rectangles painted (LayerTree.layerPainted) while attached.
const PAINTS = process.env.PAINTS === '1';
// PROFILE=1: the page's JavaScript profile (self time by function) while attached.
const PROFILE = process.env.PROFILE === '1';
// STEP_SECONDS: also print the CPU of each step of that length.
const STEP_SECONDS = Number(process.env.STEP_SECONDS ?? 0);
// How long the page runs before the measurement (default 3 s, as idle_pages_bench.mjs).
const SETTLE_SECONDS = Number(process.env.SETTLE_SECONDS ?? 3);

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function commOf(pid) {
    try {
        // Chromium's processes rewrite their command line as one text.
        const args = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split(/[\0 ]/);
        const type = args.find((a) => a.startsWith('--type='));
        return type === undefined ? args[0].split('/').pop() : type.slice(7);
    } catch {
        return '?';
    }
}

/** CPU time (ms, from schedstat) of each thread of the group's processes, by "process/thread" name. */
function threadTicks(pgid) {
    const ticks = new Map();
    for (const pid of groupTicks(pgid).keys()) {
        const proc = `${commOf(pid)}[${pid}]`;
        let tids = [];
        try {
            tids = fs.readdirSync(`/proc/${pid}/task`);
        } catch {
            continue;
        }
        for (const tid of tids) {
            try {
                const name = fs.readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim();
                const ns = Number(fs.readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]);
                const key = `${proc}/${name}`;
                ticks.set(key, (ticks.get(key) ?? 0) + ns / 1e6);
            } catch {
                /* ended */
            }
        }
    }
    return ticks;
}

async function metrics(client) {
    const { metrics: list } = await client.send('Performance.getMetrics');
    return Object.fromEntries(list.map((m) => [m.name, m.value]));
}

const xvfb = await startXvfb();
const device = await startSim(PASSWORD);
try {
    await device.login(PASSWORD);
    await uploadScript(device, IDLE_SCRIPT);
    for (const key of PAGES) {
        const peer = key === 'peer';
        const window = await startBenchWindow(
            peer ? path.join(binDir, 'ostrel_window_peer') : app,
            xvfb.display,
            peer ? PEER_ENV : APP_ENV,
        );
        try {
            if (!peer) await onPage(window.page, key, device.host, PASSWORD);
            if (EVAL !== null) await window.page.evaluate(EVAL);
            await sleep(SETTLE_SECONDS * 1000);
            let client = null;
            const painted = [];
            let m0 = {};
            if (DETACH) {
                await window.detach();
            } else {
                client = await window.page.createCDPSession();
                await client.send('Performance.enable');
                m0 = await metrics(client);
                if (PROFILE) {
                    await client.send('Profiler.enable');
                    await client.send('Profiler.setSamplingInterval', { interval: 200 });
                    await client.send('Profiler.start');
                }
                if (PAINTS) {
                    await client.send('LayerTree.enable');
                    client.on('LayerTree.layerPainted', (e) => {
                        const c = e.clip;
                        painted.push(`${e.layerId}:${c.x},${c.y} ${c.width}x${c.height}`);
                    });
                }
            }
            const t0 = threadTicks(window.proc.pid);
            if (STEP_SECONDS > 0) {
                // The group's CPU in consecutive steps: how long start-up work goes on.
                const steps = [];
                let last = t0;
                for (let t = 0; t < IDLE_SECONDS; t += STEP_SECONDS) {
                    await sleep(STEP_SECONDS * 1000);
                    const now = threadTicks(window.proc.pid);
                    let sum = 0;
                    for (const [k, v] of now) sum += v - (last.get(k) ?? 0);
                    steps.push(sum.toFixed(0));
                    last = now;
                }
                console.log(`${key}: ms per ${STEP_SECONDS} s: ${steps.join(' ')}`);
            } else {
                await sleep(IDLE_SECONDS * 1000);
            }
            const t1 = threadTicks(window.proc.pid);
            if (PROFILE && client !== null) {
                const { profile } = await client.send('Profiler.stop');
                const self = new Map();
                const byId = new Map(profile.nodes.map((n) => [n.id, n]));
                const dt = (profile.endTime - profile.startTime) / profile.samples.length;
                for (const id of profile.samples) {
                    const n = byId.get(id);
                    const f = n.callFrame;
                    const name = `${f.functionName || '(anon)'} ${f.url.split('/').pop()}:${f.lineNumber}`;
                    self.set(name, (self.get(name) ?? 0) + dt);
                }
                console.log(`${key}: self time by function (ms)`);
                for (const [n, t] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 25)) {
                    console.log(`    ${(t / 1000).toFixed(1)} ${n}`);
                }
            }
            if (PAINTS) {
                const seen = new Map();
                for (const p of painted) seen.set(p, (seen.get(p) ?? 0) + 1);
                console.log(`${key}: painted (layer:rect × times)`);
                for (const [p, n] of [...seen].sort((a, b) => b[1] - a[1])) console.log(`    ${p} × ${n}`);
            }
            let counts = 'detached';
            if (client !== null) {
                const m1 = await metrics(client);
                counts = KEYS.map((k) => {
                    const d = (m1[k] ?? 0) - (m0[k] ?? 0);
                    return `${k} ${k.endsWith('Duration') ? (d * 1000).toFixed(0) + 'ms' : d}`;
                }).join(', ');
            }
            const deltas = [...t1].map(([k, t]) => [k, t - (t0.get(k) ?? 0)]).filter(([, d]) => d >= 1);
            deltas.sort((a, b) => b[1] - a[1]);
            const total = deltas.reduce((sum, [, d]) => sum + d, 0);
            const procs =
                `total ${total.toFixed(0)} ms: ` +
                deltas.map(([k, d]) => `${k} ${d.toFixed(0)}`).join(', ');
            console.log(`${key}: ${counts}\n    cpu: ${procs}`);
        } finally {
            await window.close();
        }
    }
} finally {
    await device.stop();
    await xvfb.stop();
}
