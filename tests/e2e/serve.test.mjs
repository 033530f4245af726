// Serve mode end to end: the app without a window, its page opened in Debian's Chromium, the
// core reached through the loopback HTTP endpoints from the page, and requests that must be
// refused.
import assert from 'node:assert/strict';
import fs from 'node:fs';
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

before(async () => {
    base = makeTempDir('ostrel-e2e-serve-');
    app = new Proc(
        appBinary,
        ['--serve', '--port', '0'],
        isolatedEnv(makeHome(path.join(base, 'app'))),
    );
    const [, url] = await app.waitForOutput('stdout', /^(.*)\n/);
    const match = /^(http:\/\/127\.0\.0\.1:(\d+))\/\?token=([0-9a-f]{32,})$/.exec(url);
    // The line holds the token: only its shape is shown when it is wrong.
    assert.ok(match, `first line is not the serve address: ${url.replace(/token=\w+/, 'token=…')}`);
    [, origin, port, token] = match;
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
    // The session cookie that carries the token is HttpOnly: no script of the page sees it.
    const cookies = await page.evaluate(() => document.cookie);
    assert.ok(!cookies.includes(token), 'the token is not readable through document.cookie');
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
        // The browser still sends the page's session cookie: a call needs the header too.
        { what: 'no Authorization header (session cookie only)', headers: {} },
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
            const response = await open(other, `http://localhost:${port}/?token=${token}`);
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

test('the served page renders (screenshot in test-results/serve.png)', limits, async () => {
    checkScreenshot(assert, await saveScreenshot(page, 'serve.png'), VIEWPORT);
});
