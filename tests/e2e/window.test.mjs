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

test('the page runs under its content policy in the window: no inline script runs', limits, async () => {
    const seen = await first.page.evaluate(
        () =>
            new Promise((resolve) => {
                const violations = [];
                document.addEventListener('securitypolicyviolation', (e) =>
                    violations.push(e.violatedDirective),
                );
                const script = document.createElement('script');
                script.textContent = 'window.__inlineRan = true;';
                document.body.append(script);
                setTimeout(() => {
                    script.remove();
                    resolve({ ran: window.__inlineRan === true, violations });
                }, 200);
            }),
    );
    assert.equal(seen.ran, false, 'an inline script ran');
    assert.ok(
        seen.violations.some((d) => d.startsWith('script-src')),
        `no script-src violation reported (${seen.violations.join(', ')})`,
    );
});

test('the window renders the page (screenshot in test-results/window.png)', limits, async () => {
    const { page } = first;
    const viewport = await page.evaluate(() => ({
        width: Math.round(window.innerWidth * window.devicePixelRatio),
        height: Math.round(window.innerHeight * window.devicePixelRatio),
    }));
    checkScreenshot(assert, await saveScreenshot(page, 'window.png'), viewport);
});

/** CPU ticks spent so far by the app process's OpenGL rasterizer threads (Mesa's llvmpipe). */
function rasterizerTicks(pid) {
    let ticks = 0;
    for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
        const stat = fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
        if (!stat.includes('(llvmpipe')) continue;
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        ticks += Number(fields[11]) + Number(fields[12]);
    }
    return ticks;
}

/** What the OpenGL rasterizer spends while the page repaints its whole view 30 times. */
async function rasterizerTicksOverRepaints(run) {
    const before = rasterizerTicks(run.app.pid);
    await run.page.evaluate(async () => {
        const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
        const body = document.body.style;
        for (let i = 0; i < 30; i++) {
            body.filter = i % 2 ? '' : 'invert(1)';
            await frame();
            await frame();
        }
        body.filter = '';
        await frame();
    });
    return rasterizerTicks(run.app.pid) - before;
}

/**
 * The native window shows the page: within the login form's box, the colour the X server
 * holds most often is the form's own background (the text and fields are smaller parts).
 */
async function checkWindowShowsPage(run) {
    const form = await run.page.evaluate(() => {
        let node = document.querySelector('.login-form');
        const box = node.getBoundingClientRect();
        let colour = getComputedStyle(node).backgroundColor;
        while (/rgba\(.*, 0\)$|transparent/.test(colour) && node.parentElement) {
            node = node.parentElement;
            colour = getComputedStyle(node).backgroundColor;
        }
        const scale = window.devicePixelRatio;
        return {
            x: Math.ceil(box.x * scale),
            y: Math.ceil(box.y * scale),
            width: Math.floor(box.width * scale),
            height: Math.floor(box.height * scale),
            rgb: colour.match(/\d+/g).slice(0, 3).map(Number),
        };
    });
    let counts;
    await waitFor(async () => {
        const image = await x11.pixels(await appWindow(run.app));
        counts = new Map();
        for (let y = form.y; y < form.y + form.height; y++) {
            for (let x = form.x; x < form.x + form.width; x++) {
                const value = image.values[y * image.width + x];
                counts.set(value, (counts.get(value) ?? 0) + 1);
            }
        }
        const [mode] = [...counts].sort((a, b) => b[1] - a[1])[0];
        const rgb = [(mode >> 16) & 0xff, (mode >> 8) & 0xff, mode & 0xff];
        return rgb.every((v, i) => Math.abs(v - form.rgb[i]) <= 2);
    }, () => `the window to show the login form's background ${form.rgb.join(',')}`);
    assert.ok(counts.size > 20, `the form shows text and fields, not one colour (${counts.size})`);
}

test('on a display whose OpenGL draws on the CPU the window draws in software and shows the page', limits, async (t) => {
    // Xvfb's OpenGL is Mesa's llvmpipe: compositing through it at every repaint would cost
    // more than drawing in software.
    const software = await rasterizerTicksOverRepaints(first);
    await checkWindowShowsPage(first);
    // Asked for, the OpenGL way still shows the page.
    const gpu = await startWindowApp({
        home: makeHome(path.join(base, 'gpu-profile')),
        display: xvfb.display,
        runs,
        env: { OSTREL_RENDERING: 'gpu' },
    });
    try {
        await checkWindowShowsPage(gpu);
        const openGl = await rasterizerTicksOverRepaints(gpu);
        t.diagnostic(`rasterizer ticks over 30 repaints: software ${software}, OpenGL ${openGl}`);
        assert.ok(software <= 2, `the OpenGL rasterizer stays idle (${software} ticks)`);
        assert.ok(openGl > 10, `asked for OpenGL, the window composites through it (${openGl})`);
    } finally {
        await gpu.browser.disconnect();
        await gpu.app.stop('SIGKILL', 0);
    }
});

test('page console lines below warning level reach the terminal only when asked for', limits, async () => {
    const probe = async (run) => {
        const id = randomUUID();
        await run.page.evaluate((tag) => {
            console.debug(`${tag} debug`);
            console.log(`${tag} log`);
            console.info(`${tag} info`);
            console.warn(`${tag} warn`);
            console.error(`${tag} error`);
        }, id);
        await waitFor(() => run.app.stderr.includes(`${id} error`), 'the error line on stderr');
        return ['debug', 'log', 'info', 'warn', 'error'].filter((level) =>
            run.app.stderr.includes(`${id} ${level}`),
        );
    };
    // The first window was started with OSTREL_VERBOSE=1.
    assert.deepEqual(await probe(first), ['debug', 'log', 'info', 'warn', 'error']);
    const quiet = await startWindowApp({
        home: makeHome(path.join(base, 'quiet-profile')),
        display: xvfb.display,
        runs,
        env: { OSTREL_VERBOSE: '0' },
    });
    try {
        assert.deepEqual(await probe(quiet), ['warn', 'error']);
        assert.ok(!quiet.app.stderr.includes('[api]'), `no command lines:\n${quiet.app.stderr}`);
    } finally {
        await quiet.browser.disconnect();
        await quiet.app.stop('SIGKILL', 0);
    }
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
