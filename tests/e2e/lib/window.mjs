// The desktop window for the end-to-end tests: the real executable on a private X display,
// its page attached over the web engine's remote debugging port.
import http from 'node:http';
import puppeteer from 'puppeteer-core';

import { appBinary, freePort, isolatedEnv, Proc, waitFor, waitForCoreReady } from './harness.mjs';

export const PAGE_URL = 'app://ui/index.html';
export const STARTUP_MS = 30000;

function cdpAnswers(port) {
    return new Promise((resolve) => {
        const request = http.get({ host: '127.0.0.1', port, path: '/json/version' }, (res) => {
            res.resume();
            resolve(res.statusCode === 200);
        });
        request.on('error', () => resolve(false));
        request.setTimeout(2000, () => request.destroy());
    });
}

/**
 * Starts the window with `home` on `display` and returns { app, browser, page }: its page
 * attached over CDP, with a ready core. The run is added to `runs` at once, so that it is
 * ended even when attaching fails.
 */
export async function startWindowApp({ home, display, runs, secrets = [], env = {} }) {
    const port = await freePort();
    const app = new Proc(
        appBinary,
        [],
        isolatedEnv({
            ...home,
            DISPLAY: display,
            QT_QPA_PLATFORM: 'xcb',
            QTWEBENGINE_REMOTE_DEBUGGING: String(port),
            // The page's debug lines reach stderr, which a failure shows.
            OSTREL_VERBOSE: '1',
            ...env,
        }),
        { secrets },
    );
    const run = { app, browser: null, page: null };
    runs.push(run);
    await waitFor(
        async () => {
            if (app.exitStatus) throw new Error(`the app ended at start-up\n${app.describe()}`);
            return cdpAnswers(port);
        },
        () => `the remote debugging port of the window\n${app.describe()}`,
        STARTUP_MS,
    );
    run.browser = await puppeteer.connect({
        browserURL: `http://127.0.0.1:${port}`,
        defaultViewport: null,
    });
    const target = await run.browser.waitForTarget(
        (t) => t.type() === 'page' && t.url() === PAGE_URL,
        { timeout: STARTUP_MS },
    );
    run.page = await target.page();
    await waitForCoreReady(run.page, STARTUP_MS);
    return run;
}
