// Serve mode for the page-level tests: the app with `--serve --port 0` in a throw-away home and
// Debian's Chromium (headless) opening its page. Every page gets a browser context of its own,
// so localStorage never leaks from one test into the next.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

import {
    appBinary,
    isolatedEnv,
    makeHome,
    makeTempDir,
    Proc,
    waitForCoreReady,
} from './harness.mjs';

export const CHROMIUM = process.env.OSTREL_E2E_CHROMIUM || '/usr/bin/chromium';
/** The size of the desktop window when it opens. */
export const WINDOW_SIZE = { width: 1100, height: 720 };
/** The browser's size for the page tests: wide enough for the sidebar to start open. */
export const PAGE_TEST_SIZE = { width: 1280, height: 800 };

/** Chromium's switches for a quiet headless browser with its profile in `dir`. */
export function chromiumArgs(dir) {
    return [
        '--no-sandbox',
        '--headless=new',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        '--hide-scrollbars',
        '--font-render-hinting=none',
        `--user-data-dir=${dir}`,
    ];
}

/**
 * Starts the served app (with `appArgs` added to its command line) and a browser. `stop()` ends both and removes the temporary tree;
 * `newPage()` opens the page, signed in with the token, in a fresh browser context, and
 * waits until its core is ready.
 */
export async function startServed({
    prefix = 'ostrel-e2e-served-',
    viewport = PAGE_TEST_SIZE,
    appArgs = [],
} = {}) {
    const base = makeTempDir(prefix);
    const startApp = () =>
        new Proc(
            appBinary,
            ['--serve', '--port', '0', ...appArgs],
            isolatedEnv(makeHome(path.join(base, 'app'))),
        );
    let app = startApp();
    let browser = null;
    const contexts = [];
    const served = {
        base,
        app,
        url: null,
        token: null,
        /** Text that must never reach logs, storage or files: the token, then passwords. */
        secrets: [],
        async newPage() {
            const context = await browser.createBrowserContext();
            contexts.push(context);
            const page = await context.newPage();
            page.consoleLines = [];
            page.on('console', (message) => page.consoleLines.push(message.text()));
            page.on('pageerror', (error) => page.consoleLines.push(`pageerror: ${error.message}`));
            try {
                const response = await page.goto(served.url, { waitUntil: 'load' });
                assert.equal(response.status(), 200);
            } catch (error) {
                throw new Error(String(error.message).split(served.token).join('<token>'));
            }
            await waitForCoreReady(page);
            return page;
        },
        /** Ends the app and starts it again on the same home; pages opened later use it. */
        async restartApp() {
            await app.stop('SIGTERM');
            app = startApp();
            served.app = app;
            await readAddress();
        },
        async stop() {
            try {
                await browser?.close().catch(() => {});
                await app.stop('SIGTERM');
            } finally {
                fs.rmSync(base, { recursive: true, force: true });
            }
        },
    };
    const readAddress = async () => {
        const [, line] = await app.waitForOutput('stdout', /^(.*)\n/);
        const match = /^http:\/\/127\.0\.0\.1:\d+\/([0-9a-f]{32,})\/$/.exec(line);
        assert.ok(match, 'the first line of serve mode is its address');
        served.url = line;
        served.token = match[1];
        app.secrets.push(served.token);
        served.secrets.push(served.token);
    };
    try {
        await readAddress();
        browser = await puppeteer.launch({
            executablePath: CHROMIUM,
            args: chromiumArgs(path.join(base, 'chromium')),
            defaultViewport: viewport,
            env: isolatedEnv(makeHome(path.join(base, 'browser'))),
        });
    } catch (error) {
        await served.stop();
        throw error;
    }
    return served;
}
