// Serve mode end to end: the app without a window, its page opened in Debian's Chromium, the
// core reached through the loopback HTTP endpoints from the page, and requests that must be
// refused.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { after, before, test } from 'node:test';
import puppeteer from 'puppeteer-core';

import {
    appBinary,
    checkCommandCase,
    checkScreenshot,
    commandCases,
    groupAlive,
    isolatedEnv,
    makeHome,
    makeTempDir,
    PRODUCT_NAME,
    Proc,
    readBytes,
    saveScreenshot,
    startScreen,
    TEST_TIMEOUT_MS,
    VERSION,
    waitForCoreReady,
} from './lib/harness.mjs';
import { openPage } from './lib/pages.mjs';

const CHROMIUM = process.env.OSTREL_E2E_CHROMIUM || '/usr/bin/chromium';
const VIEWPORT = { width: 1024, height: 720 };

const limits = { timeout: TEST_TIMEOUT_MS };

let base;
let app;
let browser;
let page;
let origin; // http://127.0.0.1:PORT
let port;
let token;
let startUrl;

before(async () => {
    base = makeTempDir('ostrel-e2e-serve-');
    app = new Proc(
        appBinary,
        ['--serve', '--port', '0'],
        isolatedEnv(makeHome(path.join(base, 'app'))),
    );
    const [, url] = await app.waitForOutput('stdout', /^(.*)\n/);
    const match = /^(http:\/\/127\.0\.0\.1:(\d+))\/([0-9a-f]{32,})\/$/.exec(url);
    // The line holds the token: only its shape is shown when it is wrong.
    assert.ok(match, `first line is not the serve address: ${url.replace(/[0-9a-f]{32,}/, '…')}`);
    [, origin, port, token] = match;
    startUrl = url;
    app.secrets.push(token);

    browser = await puppeteer.launch({
        executablePath: CHROMIUM,
        args: [
            '--no-sandbox',
            '--headless=new',
            '--disable-gpu',
            '--disable-quic',
            '--no-first-run',
            '--disable-background-networking',
            '--disable-component-update',
            '--disable-sync',
            `--user-data-dir=${path.join(base, 'chromium')}`,
        ],
        defaultViewport: VIEWPORT,
        env: isolatedEnv(makeHome(path.join(base, 'browser'))),
    });
    page = await browser.newPage();
    const response = await open(page, url);
    assert.equal(response.status(), 200);
    await waitForCoreReady(page);
}, limits);

after(async () => {
    try {
        await browser?.close().catch(() => {});
        if (app && !app.exitStatus) {
            // Serve mode has no window: SIGTERM is how it is stopped, and it must end at once.
            const status = await app.stop('SIGTERM');
            assert.ok(
                status && (status.signal === 'SIGTERM' || status.code === 0),
                `the served app did not end on SIGTERM: ${JSON.stringify(status)}`,
            );
            assert.ok(!groupAlive(app.pid), 'nothing of the served app is left running');
        }
    } finally {
        if (base) fs.rmSync(base, { recursive: true, force: true });
    }
}, limits);

/** Navigates `target` to `url`; an error names the address without its token. */
async function open(target, url) {
    try {
        return await target.goto(url, { waitUntil: 'load' });
    } catch (error) {
        const hide = (text) => (token ? String(text).split(token).join('<token>') : text);
        throw new Error(hide(error.message));
    }
}

/** A fetch made by the page itself: its status and body text. */
function fetchFromPage(pathname, { headers = {}, body = '{}' } = {}) {
    return page.evaluate(
        async (p, h, b) => {
            const response = await fetch(p, { method: 'POST', headers: h, body: b });
            return { status: response.status, text: await response.text() };
        },
        pathname,
        headers,
        body,
    );
}

function bearer(value) {
    return { Authorization: `Bearer ${value}`, 'Content-Type': 'application/json' };
}

test('the served page shows the product, its version and a ready core', limits, async () => {
    const screen = await startScreen(page);
    assert.equal(screen.title, PRODUCT_NAME);
    assert.equal(screen.heading, PRODUCT_NAME);
    assert.match(screen.text, new RegExp(`\\b${VERSION.replaceAll('.', '\\.')}\\b`));
    // The token is never a cookie: a browser sends cookies to every port of 127.0.0.1.
    const cookies = await page.cookies();
    assert.deepEqual(cookies, [], 'serve mode sets no cookie');
});

test('commands run through POST /api/invoke from the page', limits, async (t) => {
    const dir = path.join(base, 'files');
    fs.mkdirSync(dir);
    for (const c of commandCases(dir)) {
        await t.test(c.what, async () => {
            const { status, text } = await fetchFromPage(`/api/invoke/${c.command}`, {
                headers: bearer(token),
                body: JSON.stringify(c.args),
            });
            assert.equal(status, 200);
            checkCommandCase(assert, c, text);
        });
    }
});

test('requests without the right token are refused and run nothing', limits, async (t) => {
    const dir = path.join(base, 'refused');
    fs.mkdirSync(dir);
    const cases = [
        // The page's own address carries the token: a call needs the header too.
        { what: 'no Authorization header (page under its token)', headers: {} },
        { what: 'a wrong bearer token', headers: bearer('0'.repeat(token.length)) },
        {
            what: 'the token with one character changed',
            headers: bearer(token.slice(0, -1) + (token.endsWith('0') ? '1' : '0')),
        },
    ];
    for (const [i, c] of cases.entries()) {
        await t.test(c.what, async () => {
            const file = path.join(dir, `refused-${i}.txt`);
            const { status } = await fetchFromPage('/api/invoke/write_text_file', {
                headers: c.headers,
                body: JSON.stringify({ path: file, contents: 'x' }),
            });
            assert.equal(status, 403);
            assert.equal(readBytes(file), null, 'the command must not have run');
        });
    }
    await t.test('the page under another host name (localhost) is refused', async () => {
        const other = await browser.newPage();
        try {
            const response = await open(other, `http://localhost:${port}/${token}/`);
            assert.equal(response.status(), 403);
        } finally {
            await other.close();
        }
    });
    await t.test('the page without its token is refused', async () => {
        const other = await browser.createBrowserContext();
        try {
            const fresh = await other.newPage();
            const response = await open(fresh, `${origin}/`);
            assert.equal(response.status(), 403);
        } finally {
            await other.close();
        }
    });
});

// Any other web server on this computer (another port of 127.0.0.1) that the browser visits
// must receive nothing that grants access: no cookie, no address with the token in it.
test('every section runs under the page security policy without a violation', limits, async () => {
    const tab = await browser.newPage();
    try {
        await tab.evaluateOnNewDocument(() => {
            window.cspViolations = [];
            document.addEventListener('securitypolicyviolation', (event) => {
                window.cspViolations.push(`${event.violatedDirective} ${event.blockedURI}`);
            });
        });
        const answer = await open(tab, startUrl);
        assert.match(answer.headers()['content-security-policy'] ?? '', /frame-ancestors 'none'/);
        await tab.click('#btn-login-offline');
        await tab.waitForSelector('#frame', { visible: true, timeout: 15000 });
        const sections = await tab.$$eval('.nav-item[data-section]', (items) =>
            items.map((item) => item.dataset.section),
        );
        assert.ok(sections.includes('script'), `the sections: ${sections.join(' ')}`);
        for (const section of sections) {
            await openPage(tab, section);
            await tab.waitForSelector('#content > *', { timeout: 15000 });
            // The editor writes its style elements as it starts.
            await new Promise((resolve) => setTimeout(resolve, 300));
        }
        assert.deepEqual(await tab.evaluate(() => window.cspViolations), []);
    } finally {
        await tab.close();
    }
});

test('another local server visited by the browser never receives the token', limits, async () => {
    const seen = [];
    const other = http.createServer((request, response) => {
        seen.push({ url: request.url, headers: request.headers });
        response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
        response.end('<!doctype html><title>otro servidor</title>');
    });
    await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
    const otherUrl = `http://127.0.0.1:${other.address().port}`;
    // The same browser context as the opened page: what it keeps, it would send here.
    const tab = await browser.newPage();
    try {
        await open(tab, `${otherUrl}/visited`);
        // Left from the served page itself (a link the user follows)...
        await open(tab, startUrl);
        await Promise.all([
            tab.waitForNavigation({ waitUntil: 'load' }),
            tab.evaluate((u) => {
                window.location.href = u;
            }, `${otherUrl}/followed`),
        ]);
        // ...and asked for by the served page, with credentials: its policy lets it reach
        // its own server only, so the request never leaves.
        await open(tab, startUrl);
        const fetched = await tab.evaluate(async (u) => {
            try {
                await fetch(u, { mode: 'no-cors', credentials: 'include' });
                return 'sent';
            } catch (error) {
                return `refused: ${error.message}`;
            }
        }, `${otherUrl}/fetched`);
        assert.match(fetched, /^refused/, 'the page cannot reach another server');
    } finally {
        await tab.close();
        // The browser keeps its connections open: close them, or close() waits for them.
        other.closeAllConnections();
        await new Promise((resolve) => other.close(resolve));
    }
    const urls = seen.map((r) => r.url);
    for (const expected of ['/visited', '/followed']) {
        assert.ok(urls.includes(expected), `the other server saw ${expected}: ${urls.join(' ')}`);
    }
    assert.ok(!urls.includes('/fetched'), `the page's own request never arrived: ${urls.join(' ')}`);
    for (const request of seen) {
        const text = JSON.stringify(request);
        assert.ok(!text.includes(token), `the other server received the token with ${request.url}`);
        assert.equal(request.headers.cookie, undefined, `a cookie went along with ${request.url}`);
    }
});

/** Resident and peak memory of the served app, in KiB; the peak is reset first if allowed. */
function memoryKiB(pid) {
    const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    const field = (name) => Number(new RegExp(`${name}:\\s+(\\d+) kB`).exec(status)[1]);
    return { rss: field('VmRSS'), peak: field('VmHWM') };
}
function resetPeak(pid) {
    try {
        fs.writeFileSync(`/proc/${pid}/clear_refs`, '5');
    } catch {
        // Not allowed here: the peak then also covers what came before.
    }
}

/** A request head without the token announcing `declared` bytes, then `sent` bytes of body. */
function unauthorisedUpload(declared, sent) {
    return new Promise((resolve) => {
        const socket = net.connect(Number(port), '127.0.0.1');
        const chunk = Buffer.alloc(1 << 20, 0x31);
        let answer = '';
        let written = 0;
        socket.setEncoding('latin1');
        socket.on('data', (data) => {
            answer += data;
        });
        socket.on('error', () => {});
        socket.on('close', () => resolve(answer));
        const stop = setTimeout(() => socket.destroy(), 30000);
        socket.on('close', () => clearTimeout(stop));
        socket.on('connect', () => {
            socket.write(
                `POST /api/invoke/write_text_file HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n` +
                    `Content-Type: application/json\r\nContent-Length: ${declared}\r\n\r\n`,
            );
            const pump = () => {
                while (written < sent && !socket.destroyed) {
                    written += chunk.length;
                    if (!socket.write(chunk)) {
                        socket.once('drain', pump);
                        return;
                    }
                }
                socket.end();
            };
            pump();
        });
    });
}

test('unauthorised large bodies and slow heads leave memory near idle and the core answering', limits, async () => {
    const MiB = 1 << 20;
    resetPeak(app.pid);
    const idle = memoryKiB(app.pid);
    // Three requests without the token, each announcing 400 MiB and sending 100 MiB of it.
    const answers = await Promise.all([1, 2, 3].map(() => unauthorisedUpload(400 * MiB, 100 * MiB)));
    for (const answer of answers) {
        assert.match(answer, /^HTTP\/1\.1 403 /, 'refused as soon as the head was complete');
    }
    // A hundred connections dribbling their heads a byte at a time.
    const head = Buffer.from(`GET /${'x'.repeat(64)}/ HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n`);
    const slow = [];
    for (let i = 0; i < 100; i++) {
        const socket = net.connect(Number(port), '127.0.0.1');
        socket.on('error', () => {});
        let at = 0;
        const timer = setInterval(() => {
            if (at < head.length && !socket.destroyed) socket.write(head.subarray(at, ++at));
        }, 100);
        slow.push({ socket, timer });
    }
    try {
        await new Promise((resolve) => setTimeout(resolve, 2000));
        const { status, text } = await fetchFromPage('/api/invoke/list_serial_ports', {
            headers: bearer(token),
        });
        assert.equal(status, 200, 'the core still answers its page');
        assert.match(text, /^\{"ok":true/);
    } finally {
        for (const { socket, timer } of slow) {
            clearInterval(timer);
            socket.destroy();
        }
    }
    const after = memoryKiB(app.pid);
    const grownKiB = after.peak - idle.rss;
    console.log(`serve mode memory: idle ${idle.rss} KiB, peak ${after.peak} KiB, now ${after.rss} KiB`);
    assert.ok(grownKiB < 8 * 1024, `the peak grew by ${grownKiB} KiB over idle`);
});

test('the served page renders (screenshot in test-results/serve.png)', limits, async () => {
    checkScreenshot(assert, await saveScreenshot(page, 'serve.png'), VIEWPORT);
});
