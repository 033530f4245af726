// Byte arguments in the desktop window: the page's own bridge (bundled from ui/src/bridge and
// run in the window's page) sends a firmware image with rtu_ota_from_file; large images
// travel apart from the call's text and the core reads them from the page in parts. A device
// of the test's own receives the OTA command and downloads the image from the core: it must
// get exactly the bytes the page held, for an image the core reads in several parts, for
// one held as a list of numbers, and for a small one that stays in the text.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { bridgeScript } from './lib/bridge.mjs';
import { makeHome, makeTempDir, startXvfb, TEST_TIMEOUT_MS } from './lib/harness.mjs';
import { startWindowApp } from './lib/window.mjs';

const limits = { timeout: TEST_TIMEOUT_MS };

let base;
let xvfb;
let run;
let device;
const runs = [];

/**
 * A device that takes POST /api/v1/ota {url} and downloads that URL: `next()` resolves with
 * the downloaded bytes of the next update.
 */
async function startDevice() {
    const downloads = [];
    const waiting = [];
    const deliver = (result) => (waiting.length ? waiting.shift()(result) : downloads.push(result));
    const server = http.createServer((req, res) => {
        const chunks = [];
        req.on('data', (c) => chunks.push(c));
        req.on('end', () => {
            const { url } = JSON.parse(Buffer.concat(chunks).toString('utf8'));
            res.writeHead(200, { 'Content-Type': 'application/json' });
            res.end('{"ok":true,"data":null}');
            http.get(url, (download) => {
                const parts = [];
                download.on('data', (c) => parts.push(c));
                download.on('end', () => deliver(Buffer.concat(parts)));
            }).on('error', (error) => deliver(error));
        });
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    return {
        host: `127.0.0.1:${server.address().port}`,
        next: () =>
            downloads.length
                ? Promise.resolve(downloads.shift())
                : new Promise((r) => waiting.push(r)),
        close: () => server.close(),
    };
}

/** Calls rtu_ota_from_file through the page's bridge with the image `size` bytes long. */
function updateFromPage(page, host, size, asList) {
    return page.evaluate(
        async (host, size, asList) => {
            const bytes = new Uint8Array(size);
            for (let i = 0; i < size; i++) bytes[i] = (i * 31 + (i >> 9)) & 255;
            await window.pageBridge.invoke('rtu_ota_from_file', {
                host,
                token: 't',
                fileBytes: asList ? Array.from(bytes) : bytes,
                fileName: 'rtu.bin',
            });
            // Whatever ticket the call had, nothing is held under any once it has answered.
            const held = [];
            for (let ticket = 0; ticket < 10; ticket++) {
                if (window.ostrelOutgoing?.read(ticket, 'fileBytes', 0, 1)) held.push(ticket);
            }
            return held;
        },
        host,
        size,
        asList,
    );
}

function expected(size) {
    const bytes = Buffer.alloc(size);
    for (let i = 0; i < size; i++) bytes[i] = (i * 31 + (i >> 9)) & 255;
    return bytes;
}

const sha = (bytes) => createHash('sha256').update(bytes).digest('hex');

before(async () => {
    base = makeTempDir('ostrel-e2e-window-bytes-');
    xvfb = await startXvfb();
    run = await startWindowApp({
        home: makeHome(path.join(base, 'home')),
        display: xvfb.display,
        runs,
    });
    await run.page.evaluate(await bridgeScript());
    device = await startDevice();
}, limits);

after(async () => {
    try {
        device?.close();
        for (const r of runs) {
            await r.browser?.disconnect().catch(() => {});
            await r.app.stop('SIGKILL', 0);
        }
    } finally {
        await xvfb?.stop();
        if (base) fs.rmSync(base, { recursive: true, force: true });
    }
}, limits);

test('the device downloads exactly the image the page held', limits, async (t) => {
    for (const c of [
        { what: 'an image read in three parts', size: 9 * 1024 * 1024 + 5, asList: false },
        { what: 'an image held as a list of numbers', size: 300 * 1024, asList: true },
        { what: 'a small image, carried in the text', size: 1000, asList: false },
    ]) {
        await t.test(c.what, async () => {
            const downloaded = device.next();
            const left = await updateFromPage(run.page, device.host, c.size, c.asList);
            const bytes = await downloaded;
            assert.ok(Buffer.isBuffer(bytes), String(bytes));
            assert.equal(bytes.length, c.size);
            assert.equal(sha(bytes), sha(expected(c.size)));
            assert.deepEqual(left, [], 'the page holds no bytes once the call has answered');
        });
    }
});

/** core.invokeWithBytes straight from the page, with a ticket and lengths of the test's own. */
function invokeWithBytes(page, host, ticket, lengths) {
    return page.evaluate(
        async (host, ticket, lengths) => {
            const core = await window.ostrelCore;
            return new Promise((resolve) =>
                core.invokeWithBytes(
                    'rtu_ota_from_file',
                    JSON.stringify({ host, token: 't', fileName: 'rtu.bin' }),
                    ticket,
                    JSON.stringify(lengths),
                    resolve,
                ),
            );
        },
        host,
        ticket,
        lengths,
    );
}

test('a length past any file fails the call before anything is read', limits, async () => {
    const envelope = await invokeWithBytes(run.page, device.host, 1, { fileBytes: 2 ** 40 });
    assert.deepEqual(JSON.parse(envelope), {
        ok: false,
        error: 'El argumento `fileBytes` es demasiado grande: más de 512 MiB.',
    });
});

test('bytes the page no longer holds fail the call by the argument name', limits, async () => {
    const envelope = await run.page.evaluate(async (host) => {
        const core = await window.ostrelCore;
        return new Promise((resolve) =>
            core.invokeWithBytes(
                'rtu_ota_from_file',
                JSON.stringify({ host, token: 't', fileName: 'rtu.bin' }),
                987654,
                JSON.stringify({ fileBytes: 100000 }),
                resolve,
            ),
        );
    }, device.host);
    assert.deepEqual(JSON.parse(envelope), {
        ok: false,
        error: 'El argumento `fileBytes` no llegó de la página.',
    });
});
