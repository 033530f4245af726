// What the window benchmarks share: a window (the app or a peer) started on a private home
// and X display with its page attached over the web engine's remote debugging port, and the
// median of a run's figures.
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

import {
    freePort,
    groupMembers,
    isolatedEnv,
    makeHome,
    makeTempDir,
    Proc,
    waitFor,
} from '../../tests/e2e/lib/harness.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
// puppeteer-core comes with the end-to-end tests' packages.
const puppeteer = createRequire(path.join(root, 'tests/e2e/package.json'))('puppeteer-core');

async function attach(port, proc) {
    let browser = null;
    await waitFor(
        async () => {
            if (proc.exitStatus) throw new Error(`ended at start-up\n${proc.describe()}`);
            try {
                browser = await puppeteer.connect({
                    browserURL: `http://127.0.0.1:${port}`,
                    defaultViewport: null,
                });
                return true;
            } catch {
                return false;
            }
        },
        'the remote debugging port',
        30000,
    );
    const target = await browser.waitForTarget((t) => t.type() === 'page', { timeout: 30000 });
    return { browser, page: await target.page() };
}

/**
 * Starts `binary` as a window on `display` with a fresh home (and `env`), attached: resolves
 * to { proc, browser, page, close() }; close() detaches, ends the process group and removes
 * the home. Ends the process if attaching fails.
 */
export async function startBenchWindow(binary, display, env = {}) {
    const base = makeTempDir('ostrel-bench-window-');
    const port = await freePort();
    const proc = new Proc(
        binary,
        [],
        isolatedEnv({
            ...makeHome(base),
            ...env,
            DISPLAY: display,
            QT_QPA_PLATFORM: 'xcb',
            QTWEBENGINE_REMOTE_DEBUGGING: String(port),
        }),
    );
    const window = {
        proc,
        browser: null,
        page: null,
        /** Detaches from the page (it then runs as no one watches it). */
        async detach() {
            const browser = window.browser;
            window.browser = null;
            if (browser) await browser.disconnect().catch(() => undefined);
        },
        async close() {
            await window.detach();
            await proc.stop();
            fs.rmSync(base, { recursive: true, force: true });
        },
    };
    try {
        Object.assign(window, await attach(port, proc));
    } catch (error) {
        await window.close();
        throw error;
    }
    return window;
}

/** Waits for the page's "login-interactive" mark (the login screen can log in). */
export function waitForLoginInteractive(page) {
    return page.waitForFunction(
        () => performance.getEntriesByName('login-interactive').length > 0,
        { timeout: 60000, polling: 50 },
    );
}

export function median(values) {
    const sorted = [...values].sort((a, b) => a - b);
    const mid = Math.floor(sorted.length / 2);
    return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

/** The live members of process group `pgid`. */
export function groupPids(pgid) {
    return groupMembers(pgid)
        .filter((line) => line.split(' ')[1] !== 'Z')
        .map((line) => Number(line.split(' ')[0]));
}

/** CPU ticks (user + system) of each live member of the group. */
export function groupTicks(pgid) {
    const ticks = new Map();
    for (const pid of groupPids(pgid)) {
        try {
            const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
            const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
            // Fields after the comm: state is [0], utime [11], stime [12].
            ticks.set(pid, Number(fields[11]) + Number(fields[12]));
        } catch {
            /* ended meanwhile */
        }
    }
    return ticks;
}

const TICKS_PER_SECOND = 100; // USER_HZ on Linux

/** User + system seconds the group spends over the next `seconds` (members that end count until then). */
export async function idleCpuSeconds(pgid, seconds) {
    const before = groupTicks(pgid);
    await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
    const after = groupTicks(pgid);
    let ticks = 0;
    for (const [pid, t] of after) ticks += t - (before.get(pid) ?? 0);
    return ticks / TICKS_PER_SECOND;
}
