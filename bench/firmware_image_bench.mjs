// A firmware image from the page (or a script) until the device has every byte, against the
// least a loopback POST of the same bytes costs.
//   window  the app's window: the image as the page holds it (a Uint8Array), the session's
//           list of numbers, then the page's own bridge (ui/src/bridge, bundled here and run
//           in the window's page) calling rtu_ota_from_file; the core serves the image to
//           nodeq-sim, and the call answers once the last byte is written
//   batch   the same call as one line to `ostrel-configurator --batch` (the process started
//           beforehand), from writing the line to reading its answer
//   peer    curl POSTing the same file to a CGI of busybox httpd that reads the whole body
//           (`curl --data-binary @image http://127.0.0.1:PORT/cgi-bin/ota`, process start
//           included)
// After each call the simulator's own status must report every byte. Medians of RUNS runs,
// the product's and the peer's alternating. Environment: RUNS (default 3), SIZES_MIB (default
// "4,16"), OSTREL_BIN_DIR, OSTREL_BENCH_APP (another build of the app) with OSTREL_BENCH_UI (the
// page sources of that build, for its bridge).
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import {
    appBinary,
    binDir,
    freePort,
    makeTempDir,
    Proc,
    startXvfb,
    waitFor,
} from '../tests/e2e/lib/harness.mjs';
import { bridgeScript } from '../tests/e2e/lib/bridge.mjs';
import { startSim } from '../tests/e2e/lib/sim.mjs';
import { median, startBenchWindow, waitForLoginInteractive } from './lib/benchWindow.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const RUNS = Number(process.env.RUNS ?? 3);
const SIZES_MIB = (process.env.SIZES_MIB ?? '4,16').split(',').map(Number);
const appUnderTest = process.env.OSTREL_BENCH_APP ?? appBinary;
const uiSources = process.env.OSTREL_BENCH_UI ?? path.join(root, 'ui');
const PASSWORD = 'bench-fw';

function image(size) {
    const bytes = Buffer.alloc(size);
    for (let i = 0; i < size; i++) bytes[i] = (i * 7 + (i >> 11)) & 255;
    bytes.write('NODEQFW', 0, 'latin1');
    return bytes;
}

/** The simulator's options: downloads at full speed where it has a rate of its own. */
function simOptions() {
    const help = execFileSync(path.join(binDir, 'nodeq-sim'), ['--help'], {
        encoding: 'utf8',
    });
    return help.includes('--ota-rate-kibps') ? ['--ota-rate-kibps', '0'] : [];
}

/** A fresh simulator, logged in: { sim, token }. Each one installs one image, then restarts. */
async function device() {
    const sim = await startSim(PASSWORD, simOptions());
    const token = await sim.tryLogin(PASSWORD);
    if (!token) throw new Error('login to the simulator failed');
    return { sim, token };
}

async function otaStatus(sim, token) {
    const response = await fetch(`http://${sim.address}:${sim.port}/api/v1/ota/status`, {
        headers: { 'X-Token': token },
    });
    return (await response.json()).data;
}

/** Waits until the device reports all `size` bytes written; ms it took after the answer. */
async function deviceHasAll(sim, token, size) {
    const t0 = performance.now();
    await waitFor(
        async () => (await otaStatus(sim, token))?.written === size,
        `the device to report ${size} bytes`,
        10000,
    );
    return performance.now() - t0;
}

async function windowCall(page, host, token, size) {
    return page.evaluate(
        async (host, token, size) => {
            const bytes = new Uint8Array(size);
            for (let i = 0; i < size; i++) bytes[i] = (i * 7 + (i >> 11)) & 255;
            'NODEQFW'.split('').forEach((c, i) => (bytes[i] = c.charCodeAt(0)));
            const t0 = performance.now();
            // The session's conversion (session.ts byteList): the bytes as a list of numbers.
            const list = new Array(bytes.length);
            for (let i = 0; i < bytes.length; i++) list[i] = bytes[i];
            await window.pageBridge.invoke('rtu_ota_from_file', {
                host,
                token,
                fileBytes: list,
                fileName: 'bench.bin',
            });
            return performance.now() - t0;
        },
        host,
        token,
        size,
    );
}

/** `ostrel-configurator --batch`: send(line) resolves with the next answer line. */
function startBatch() {
    const child = spawn(appUnderTest, ['--batch'], {
        stdio: ['pipe', 'pipe', 'ignore'],
    });
    let buffered = '';
    const waiting = [];
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
        buffered += chunk;
        let newline;
        while ((newline = buffered.indexOf('\n')) >= 0) {
            const line = buffered.slice(0, newline);
            buffered = buffered.slice(newline + 1);
            if (line.startsWith('{"event"')) continue;
            waiting.shift()?.(line);
        }
    });
    return {
        send(line) {
            return new Promise((resolve) => {
                waiting.push(resolve);
                child.stdin.write(line);
                child.stdin.write('\n');
            });
        },
        stop() {
            child.stdin.end();
            return new Promise((resolve) => child.on('exit', resolve));
        },
    };
}

function batchLine(host, token, bytes) {
    const head = Buffer.from(
        `{"command":"rtu_ota_from_file","args":{"host":${JSON.stringify(host)},"token":${JSON.stringify(token)},"fileName":"bench.bin","fileBytes":[`,
    );
    const parts = [head];
    const digits = Array.from({ length: 256 }, (_, n) => Buffer.from(`${n},`));
    const body = Buffer.alloc(bytes.length * 4);
    let at = 0;
    for (const b of bytes) at += digits[b].copy(body, at);
    parts.push(body.subarray(0, at - 1), Buffer.from(']}}'));
    return Buffer.concat(parts);
}

async function startPeer(dir) {
    fs.mkdirSync(path.join(dir, 'cgi-bin'), { recursive: true });
    const cgi = path.join(dir, 'cgi-bin', 'ota');
    fs.writeFileSync(
        cgi,
        '#!/bin/sh\ncat > /dev/null\nprintf "Content-Type: application/json\\r\\n\\r\\n{\\"ok\\":true}"\n',
    );
    fs.chmodSync(cgi, 0o755);
    const port = await freePort();
    const proc = new Proc('busybox', ['httpd', '-f', '-p', `127.0.0.1:${port}`, '-h', dir], {
        ...process.env,
    });
    const url = `http://127.0.0.1:${port}/cgi-bin/ota`;
    await waitFor(async () => {
        try {
            return (await fetch(url, { method: 'POST', body: 'x' })).ok;
        } catch {
            return false;
        }
    }, 'busybox httpd');
    return { proc, url };
}

function peerMs(url, file) {
    const t0 = process.hrtime.bigint();
    const answer = execFileSync(
        'curl',
        [
            '-s',
            '-f',
            '--data-binary',
            `@${file}`,
            '-H',
            'Content-Type: application/octet-stream',
            '-H',
            'Expect:',
            url,
        ],
        {
            encoding: 'utf8',
        },
    );
    const ms = Number(process.hrtime.bigint() - t0) / 1e6;
    if (!answer.includes('"ok":true')) throw new Error(`busybox answered ${answer}`);
    return ms;
}

async function main() {
    for (const tool of ['busybox', 'curl', 'Xvfb']) {
        try {
            execFileSync('sh', ['-c', `command -v ${tool}`], { stdio: 'ignore' });
        } catch {
            console.log(`firmware image: skipped (${tool} is not installed)`);
            return;
        }
    }
    const dir = makeTempDir('ostrel-bench-fw-');
    const peer = await startPeer(dir);
    const xvfb = await startXvfb();
    const window = await startBenchWindow(appUnderTest, xvfb.display);
    const script = await bridgeScript(uiSources);
    const batch = startBatch();
    const figures = {};
    try {
        await waitForLoginInteractive(window.page);
        await window.page.evaluate(script);
        await batch.send('{"command":"bench_no_op"}');
        for (const mib of SIZES_MIB) {
            const size = mib * 1024 * 1024;
            const bytes = image(size);
            const file = path.join(dir, `image-${mib}.bin`);
            fs.writeFileSync(file, bytes);
            const rows = (figures[mib] = { window: [], batch: [], peer: [] });
            for (let run = 0; run < RUNS; run++) {
                rows.peer.push(peerMs(peer.url, file));
                for (const kind of ['window', 'batch']) {
                    const { sim, token } = await device();
                    try {
                        let ms;
                        if (kind === 'window') {
                            ms = await windowCall(window.page, sim.host, token, size);
                        } else {
                            const line = batchLine(sim.host, token, bytes);
                            const t0 = performance.now();
                            const answer = await batch.send(line);
                            ms = performance.now() - t0;
                            if (answer !== '{"ok":true,"result":null}')
                                throw new Error(`batch answered ${answer.slice(0, 200)}`);
                        }
                        const after = await deviceHasAll(sim, token, size);
                        rows[kind].push(ms + after);
                    } finally {
                        await sim.stop();
                    }
                }
                rows.peer.push(peerMs(peer.url, file));
                console.log(
                    `${mib} MiB run ${run + 1}: window ${rows.window.at(-1).toFixed(0)} ms, batch ${rows.batch.at(-1).toFixed(0)} ms,` +
                        ` peer ${rows.peer.at(-2).toFixed(1)} / ${rows.peer.at(-1).toFixed(1)} ms; load ${os.loadavg()[0].toFixed(2)}`,
                );
            }
        }
    } finally {
        await batch.stop();
        await window.close();
        await xvfb.stop();
        await peer.proc.stop();
        fs.rmSync(dir, { recursive: true, force: true });
    }
    console.log(
        `\nmedians of ${RUNS} runs (peer: ${2 * RUNS} POSTs); load ${os
            .loadavg()
            .map((l) => l.toFixed(2))
            .join(' ')}`,
    );
    console.log('| image | route | product | peer: busybox httpd + curl POST | ratio |');
    console.log('|---|---|---|---|---|');
    for (const mib of SIZES_MIB) {
        const peerMedian = median(figures[mib].peer);
        for (const kind of ['window', 'batch']) {
            const product = median(figures[mib][kind]);
            console.log(
                `| ${mib} MiB | ${kind} | ${product.toFixed(0)} ms | ${peerMedian.toFixed(1)} ms | ${(product / peerMedian).toFixed(1)} |`,
            );
        }
    }
}

main().then(
    () => process.exit(0),
    (error) => {
        console.error(error);
        process.exit(1);
    },
);
