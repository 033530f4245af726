// Peak memory of a call with a large argument body in serve mode: how far the served process's
// resident set rises over its level before the call (the kernel's high-water mark, reset just
// before the call through /proc/PID/clear_refs), as a multiple of the body, and how much of it
// is still held a second after the answer. Calls: write_text_file with a text of BODY_MB
// (default 25) megabytes, and rtu_ota_legacy with a byte list of the same text size (an
// address that fails at once: the body's way in, not a delivery). Medians of RUNS (default 3),
// each in a fresh process. Environment: OSTREL_BIN_DIR, OSTREL_BENCH_APP.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { appBinary, isolatedEnv, makeHome, makeTempDir, Proc } from '../tests/e2e/lib/harness.mjs';
import { median } from './lib/benchWindow.mjs';

const RUNS = Number(process.env.RUNS ?? 3);
const BODY_MB = Number(process.env.BODY_MB ?? 25);
const appUnderTest = process.env.OSTREL_BENCH_APP ?? appBinary;

function statusKiB(pid, field) {
    const line = fs
        .readFileSync(`/proc/${pid}/status`, 'utf8')
        .split('\n')
        .find((l) => l.startsWith(`${field}:`));
    return Number(/(\d+)/.exec(line ?? '')?.[1] ?? NaN);
}

function bodies(dir) {
    const size = BODY_MB * 1000 * 1000;
    const text = 'línea de registro;12.5;ok\n'.repeat(Math.ceil(size / 27)).slice(0, size);
    const list = [];
    let length = 0;
    for (let i = 0; length < size - 40; i++) {
        const n = String((i * 7) & 255);
        list.push(n);
        length += n.length + 1;
    }
    return {
        write_text_file: Buffer.from(
            JSON.stringify({ path: path.join(dir, 'out.txt'), contents: text }),
        ),
        rtu_ota_legacy: Buffer.from(`{"host":"127.0.0.1:9","fileBytes":[${list.join(',')}]}`),
    };
}

async function oneRun(command, body) {
    const base = makeTempDir('ostrel-bench-memory-');
    const app = new Proc(
        appUnderTest,
        ['--serve', '--port', '0'],
        isolatedEnv(makeHome(path.join(base, 'home'))),
    );
    try {
        const [, line] = await app.waitForOutput('stdout', /^(.*)\n/);
        const match = /^(http:\/\/127\.0\.0\.1:\d+)\/([0-9a-f]{32,})\/$/.exec(line);
        if (!match) throw new Error(`serve mode printed ${line}`);
        app.secrets.push(match[2]);
        const call = async (name, data) => {
            const response = await fetch(`${match[1]}/api/invoke/${name}`, {
                method: 'POST',
                headers: {
                    Authorization: `Bearer ${match[2]}`,
                    'Content-Type': 'application/json',
                },
                body: data,
            });
            return response.text();
        };
        // Warm up: the first calls set up what every later one shares.
        for (let i = 0; i < 3; i++) await call('bench_no_op', '{}');
        await new Promise((resolve) => setTimeout(resolve, 300));
        const pid = app.pid;
        const before = statusKiB(pid, 'VmRSS');
        fs.writeFileSync(`/proc/${pid}/clear_refs`, '5');
        const answer = await call(command, body);
        const peak = statusKiB(pid, 'VmHWM');
        await new Promise((resolve) => setTimeout(resolve, 1000));
        const after = statusKiB(pid, 'VmRSS');
        if (command === 'write_text_file' && answer !== '{"ok":true,"result":null}') {
            throw new Error(`write_text_file answered ${answer.slice(0, 200)}`);
        }
        if (command === 'rtu_ota_legacy' && !answer.startsWith('{"ok":false')) {
            throw new Error(`rtu_ota_legacy answered ${answer.slice(0, 200)}`);
        }
        return {
            growthMB: ((peak - before) * 1024) / 1e6,
            keptMB: ((after - before) * 1024) / 1e6,
        };
    } finally {
        await app.stop('SIGTERM');
        fs.rmSync(base, { recursive: true, force: true });
    }
}

const dir = makeTempDir('ostrel-bench-memory-files-');
try {
    const calls = bodies(dir);
    console.log(`| call | body | peak growth (× body) | kept 1 s after the answer | load |`);
    console.log('|---|---|---|---|---|');
    for (const [command, body] of Object.entries(calls)) {
        const runs = [];
        for (let i = 0; i < RUNS; i++) runs.push(await oneRun(command, body));
        const mb = body.length / 1e6;
        const growth = median(runs.map((r) => r.growthMB));
        const kept = median(runs.map((r) => r.keptMB));
        console.log(
            `| ${command} | ${mb.toFixed(1)} MB | +${growth.toFixed(0)} MB (${(growth / mb).toFixed(1)}×;` +
                ` runs ${runs.map((r) => r.growthMB.toFixed(0)).join(', ')}) | ${kept.toFixed(0)} MB` +
                ` | ${os.loadavg()[0].toFixed(2)} |`,
        );
    }
} finally {
    fs.rmSync(dir, { recursive: true, force: true });
}
