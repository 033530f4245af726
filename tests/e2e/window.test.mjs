// The desktop window end to end: the real executable under a private Xvfb, its page driven
// over the web engine's remote debugging port, commands through the QWebChannel bridge, and
// a restart that must keep the page's localStorage.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import {
    checkCommandCase,
    checkScreenshot,
    commandCases,
    groupAlive,
    groupMembers,
    makeHome,
    makeTempDir,
    PRODUCT_NAME,
    saveScreenshot,
    startScreen,
    startXvfb,
    TEST_TIMEOUT_MS,
    VERSION,
    waitFor,
} from './lib/harness.mjs';
import { startWindowApp } from './lib/window.mjs';
import { X11Connection } from './lib/x11.mjs';

const limits = { timeout: TEST_TIMEOUT_MS };

let base;
let home;
let xvfb;
let x11;
let first; // the first run of the app: { app, browser, page }
const runs = [];

/** Starts the window on the shared home and returns it with its page attached over CDP. */
function startWindow() {
    return startWindowApp({ home, display: xvfb.display, runs });
}

/** The one viewable top-level window of the app, found by its _NET_WM_PID. */
async function appWindow(app) {
    let windows = [];
    await waitFor(async () => {
        windows = await x11.windowsOfProcess(app.pid);
        return windows.length > 0;
    }, 'the app window to be mapped');
    assert.equal(windows.length, 1, 'the app shows exactly one window');
    return windows[0];
}

/**
 * Closes the window as a window manager does for the close button (WM_DELETE_WINDOW) and
 * returns how the process ended; all its web engine helpers must be gone too.
 */
async function closeWindow(run) {
    const window = await appWindow(run.app);
    assert.ok(await x11.supportsDelete(window), 'the window accepts WM_DELETE_WINDOW');
    await run.browser.disconnect();
    await x11.requestClose(window);
    const status = await run.app.waitForExit(20000);
    assert.ok(
        status,
        `the app is still running after its window was closed\n${run.app.describe()}`,
    );
    await waitFor(
        () => !groupAlive(run.app.pid),
        () => `the web engine helper processes to end: ${groupMembers(run.app.pid).join(', ')}`,
    );
    return status;
}

/** Runs a command from the page through window.ostrelCore; the envelope text it got. */
function invokeFromPage(page, command, argsJson) {
    return page.evaluate(
        async (name, args) => {
            const core = await window.ostrelCore;
            return new Promise((resolve) => {
                core.invoke(name, args, resolve);
            });
        },
        command,
        argsJson,
    );
}

before(async () => {
    base = makeTempDir('ostrel-e2e-window-');
    home = makeHome(path.join(base, 'profile'));
    xvfb = await startXvfb();
    x11 = await X11Connection.open(xvfb.display);
    first = await startWindow();
}, limits);

after(async () => {
    try {
        for (const run of runs) {
            await run.browser?.disconnect().catch(() => {});
            await run.app.stop('SIGKILL', 0);
        }
    } finally {
        x11?.close();
        await xvfb?.stop();
        if (base) fs.rmSync(base, { recursive: true, force: true });
    }
}, limits);

test('the window shows the product, its version and a ready core', limits, async () => {
    const { page, browser, app } = first;
    const screen = await startScreen(page);
    assert.equal(screen.title, PRODUCT_NAME);
    assert.equal(screen.heading, PRODUCT_NAME);
    assert.match(screen.text, new RegExp(`\\b${VERSION.replaceAll('.', '\\.')}\\b`));
    // The native window carries the product name too, and the core reports the same version
    // as the page shows.
    assert.equal(await x11.title(await appWindow(app)), PRODUCT_NAME);
    assert.equal(await browser.version(), `${PRODUCT_NAME}/${VERSION}`);
});

test('commands run through the QWebChannel bridge', limits, async (t) => {
    const dir = path.join(base, 'files');
    fs.mkdirSync(dir);
    for (const c of commandCases(dir)) {
        await t.test(c.what, async () => {
            const envelope = await invokeFromPage(first.page, c.command, JSON.stringify(c.args));
            checkCommandCase(assert, c, envelope);
        });
    }
    await t.test('arguments that are not JSON are rejected', async () => {
        const envelope = JSON.parse(
            await invokeFromPage(first.page, 'write_text_file', '{"path":'),
        );
        assert.equal(envelope.ok, false);
        assert.match(envelope.error, /JSON/);
    });
});

test('the window renders the page (screenshot in test-results/window.png)', limits, async () => {
    const { page } = first;
    const viewport = await page.evaluate(() => ({
        width: Math.round(window.innerWidth * window.devicePixelRatio),
        height: Math.round(window.innerHeight * window.devicePixelRatio),
    }));
    checkScreenshot(assert, await saveScreenshot(page, 'window.png'), viewport);
});

test('closing the window ends the app, and localStorage survives the restart', limits, async () => {
    const key = 'ostrel.e2e.persisted';
    const value = `kept ${randomUUID()} ñ`;
    const previous = await first.page.evaluate(
        (k, v) => {
            const old = localStorage.getItem(k);
            localStorage.setItem(k, v);
            return old;
        },
        key,
        value,
    );
    assert.equal(previous, null, 'a fresh home starts with empty localStorage');

    assert.deepEqual(await closeWindow(first), { code: 0, signal: null });

    const second = await startWindow();
    const kept = await second.page.evaluate((k) => localStorage.getItem(k), key);
    assert.equal(kept, value);
    assert.deepEqual(await closeWindow(second), { code: 0, signal: null });
});
