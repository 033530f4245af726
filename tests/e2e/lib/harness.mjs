// Starting and stopping what the end-to-end tests drive: a private Xvfb, the app (window or
// serve mode) in a throw-away home, and the checks both modes share.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const binDir = process.env.OSTREL_BIN_DIR || path.join(repoRoot, 'build/bin');
export const appBinary = path.join(binDir, 'ostrel-configurator');
export const resultsDir = path.join(repoRoot, 'test-results');

export const PRODUCT_NAME = 'Ostrel Configurator';
export const VERSION = '5.0.1';
export const STATUS_READY = 'Núcleo listo';

/** The time limit of each test and hook: generous, it only ends a hung run. */
export const TEST_TIMEOUT_MS = 90000;

// Every process a test starts, so none outlives the test file even when it fails.
const started = new Set();

function killGroup(child, signal) {
    if (child.pid === undefined) return;
    try {
        process.kill(-child.pid, signal);
    } catch {
        /* already gone */
    }
}

function killStarted() {
    for (const child of started) killGroup(child, 'SIGKILL');
}

process.on('exit', killStarted);
// Interrupted (run.sh ending a hung run, ^C): end what was started, then exit. The 'exit'
// event also lets puppeteer end a browser it launched.
for (const [signal, number] of [
    ['SIGTERM', 15],
    ['SIGINT', 2],
    ['SIGHUP', 1],
]) {
    process.once(signal, () => {
        killStarted();
        process.exit(128 + number);
    });
}

/** The processes of group `pgid` as "pid state command" lines, read from /proc. */
export function groupMembers(pgid) {
    const members = [];
    for (const entry of fs.readdirSync('/proc')) {
        if (!/^\d+$/.test(entry)) continue;
        try {
            const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
            // pid (comm) state ppid pgrp ...; comm may hold spaces and parentheses.
            const close = stat.lastIndexOf(')');
            const [state, , pgrp] = stat.slice(close + 2).split(' ');
            if (Number(pgrp) === pgid) {
                members.push(`${entry} ${state} ${stat.slice(stat.indexOf('(') + 1, close)}`);
            }
        } catch {
            /* ended while we looked */
        }
    }
    return members;
}

/** True while a process of the group led by `pid` runs (zombies waiting to be reaped do not). */
export function groupAlive(pid) {
    return groupMembers(pid).some((line) => line.split(' ')[1] !== 'Z');
}

/**
 * Polls `condition` every 50 ms until it holds; after `timeoutMs` throws, naming `what` (a
 * text, or a function giving the text at that moment).
 */
export async function waitFor(condition, what, timeoutMs = 15000) {
    const deadline = Date.now() + timeoutMs;
    while (!(await condition())) {
        if (Date.now() > deadline) {
            throw new Error(`timed out waiting for ${typeof what === 'function' ? what() : what}`);
        }
        await new Promise((resolve) => setTimeout(resolve, 50));
    }
}

/**
 * Environment variables for a private directory tree standing in for the user's home: HOME,
 * XDG_DATA_HOME (where the web profile keeps localStorage), XDG_CACHE_HOME, XDG_CONFIG_HOME
 * and XDG_RUNTIME_DIR (0700). The session bus address names a socket that does not exist:
 * there is no desktop session, and none may be started on the fly (libdbus would otherwise
 * launch a bus daemon through the X display that outlives the app).
 */
export function makeHome(base) {
    const dirs = {
        HOME: path.join(base, 'home'),
        XDG_DATA_HOME: path.join(base, 'data'),
        XDG_CACHE_HOME: path.join(base, 'cache'),
        XDG_CONFIG_HOME: path.join(base, 'config'),
        XDG_RUNTIME_DIR: path.join(base, 'runtime'),
    };
    for (const dir of Object.values(dirs)) fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
    fs.chmodSync(dirs.XDG_RUNTIME_DIR, 0o700);
    const noBus = path.join(dirs.XDG_RUNTIME_DIR, 'no-session-bus');
    return { ...dirs, DBUS_SESSION_BUS_ADDRESS: `unix:path=${noBus}` };
}

export function makeTempDir(prefix) {
    return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

/** The environment of a started process: ours, without any desktop session, plus `extra`. */
export function isolatedEnv(extra) {
    const env = { ...process.env };
    for (const name of [
        'DISPLAY',
        'WAYLAND_DISPLAY',
        'XAUTHORITY',
        'DBUS_SESSION_BUS_ADDRESS',
        'QT_QPA_PLATFORM',
        'QTWEBENGINE_REMOTE_DEBUGGING',
        'QTWEBENGINE_CHROMIUM_FLAGS',
    ]) {
        delete env[name];
    }
    return { ...env, ...extra };
}

/** A TCP port that was free a moment ago on 127.0.0.1. */
export async function freePort() {
    const server = net.createServer();
    server.listen(0, '127.0.0.1');
    await once(server, 'listening');
    const { port } = server.address();
    server.close();
    await once(server, 'close');
    return port;
}

/**
 * An address where nothing listens, and nothing will: a port free a moment ago on a loopback
 * address no test binds (127.0.9.x). A port merely free on 127.0.0.1 may be handed to another
 * test's server (`listen(0)`) in the meantime.
 */
export async function unusedAddress() {
    const address = `127.0.9.${10 + (process.pid % 200)}`;
    const server = net.createServer();
    server.listen(0, address);
    await once(server, 'listening');
    const { port } = server.address();
    server.close();
    await once(server, 'close');
    return `${address}:${port}`;
}

/**
 * A started process in its own process group (so its helper processes can be found and
 * ended with it). Keeps its output in memory; `secrets` are blanked from what it shows.
 */
export class Proc {
    constructor(command, args, env, { secrets = [] } = {}) {
        this.secrets = [...secrets];
        this.stdout = '';
        this.stderr = '';
        this.child = spawn(command, args, {
            env,
            stdio: ['ignore', 'pipe', 'pipe'],
            detached: true,
        });
        started.add(this.child);
        this.pid = this.child.pid;
        this.exited = new Promise((resolve) => {
            this.child.once('exit', (code, signal) => {
                resolve({ code, signal });
            });
            // A process that could not be started never exits: it ends here.
            this.child.once('error', (error) => {
                if (this.child.pid === undefined)
                    resolve({ code: null, signal: null, error: error.message });
            });
        });
        this.exitStatus = null;
        this.exited.then((status) => {
            this.exitStatus = status;
        });
        this.child.stdout.setEncoding('utf8');
        this.child.stderr.setEncoding('utf8');
        this.child.stdout.on('data', (text) => {
            this.stdout += text;
        });
        this.child.stderr.on('data', (text) => {
            this.stderr += text;
        });
        this.child.once('error', (error) => {
            this.stderr += `\n[spawn error] ${error.message}`;
        });
    }

    /** Text the process wrote, last lines first to go; secrets blanked. */
    describe(lines = 30) {
        let text = `exit: ${JSON.stringify(this.exitStatus)}\n--- stderr (last lines)\n${this.stderr
            .split('\n')
            .slice(-lines)
            .join('\n')}`;
        for (const secret of this.secrets) text = text.split(secret).join('<redacted>');
        return text;
    }

    /** Resolves with the first match of `pattern` in stream `name`; fails if the process ends. */
    async waitForOutput(name, pattern, timeoutMs = 20000) {
        let match = null;
        await waitFor(
            () => {
                match = pattern.exec(this[name]);
                if (match) return true;
                if (this.exitStatus) {
                    throw new Error(`process ended before printing ${pattern}\n${this.describe()}`);
                }
                return false;
            },
            () => `${pattern} on ${name}\n${this.describe()}`,
            timeoutMs,
        );
        return match;
    }

    /** Waits for the process to end; null if it is still running after `timeoutMs`. */
    async waitForExit(timeoutMs) {
        let timer;
        const timeout = new Promise((resolve) => {
            timer = setTimeout(() => resolve(null), timeoutMs);
        });
        const status = await Promise.race([this.exited, timeout]);
        clearTimeout(timer);
        return status;
    }

    /** Ends the process and its helpers: `signal` first, SIGKILL after `graceMs`. */
    async stop(signal = 'SIGTERM', graceMs = 5000) {
        if (this.pid !== undefined && !(await this.waitForExit(0))) {
            killGroup(this.child, signal);
            if (!(await this.waitForExit(graceMs))) {
                killGroup(this.child, 'SIGKILL');
                await this.waitForExit(5000);
            }
        }
        // Helpers that outlived their leader go too.
        if (groupAlive(this.pid)) killGroup(this.child, 'SIGKILL');
        started.delete(this.child);
        return this.exitStatus;
    }
}

/** A private X server on a display number it picks itself (-displayfd), for the window. */
export async function startXvfb() {
    const child = spawn(
        'Xvfb',
        ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp', '-noreset'],
        { stdio: ['ignore', 'ignore', 'pipe', 'pipe'], detached: true },
    );
    started.add(child);
    let stderr = '';
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (text) => {
        stderr += text;
    });
    let announced = '';
    child.stdio[3].setEncoding('utf8');
    child.stdio[3].on('data', (text) => {
        announced += text;
    });
    let ended = null;
    child.once('exit', (code, signal) => {
        ended = { code, signal };
    });
    child.once('error', (error) => {
        ended = { error: error.message };
    });
    await waitFor(() => {
        if (ended) throw new Error(`Xvfb did not start: ${JSON.stringify(ended)}\n${stderr}`);
        return /^\d+\n/.test(announced);
    }, 'Xvfb to announce its display');
    const display = `:${announced.trim()}`;
    return {
        display,
        async stop() {
            if (!ended) {
                killGroup(child, 'SIGTERM');
                await Promise.race([
                    once(child, 'exit'),
                    new Promise((resolve) => setTimeout(resolve, 3000)),
                ]);
                if (!ended) killGroup(child, 'SIGKILL');
            }
            started.delete(child);
        },
    };
}

/** The raw bytes of a file, or null when it does not exist. */
export function readBytes(file) {
    try {
        return fs.readFileSync(file);
    } catch (error) {
        if (error.code === 'ENOENT') return null;
        throw error;
    }
}

/** Width and height from a PNG's header; throws when the bytes are not a PNG. */
export function pngSize(bytes) {
    const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    if (bytes.length < 24 || !bytes.subarray(0, 8).equals(signature)) {
        throw new Error('not a PNG file');
    }
    return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

/**
 * The commands both modes run through the page, with what must come back. A table so that a
 * fault in either bridge shows as the same failing case. `dir` holds files the cases write.
 */
export function commandCases(dir) {
    const contents = 'Configuración añadida ✓';
    return [
        {
            what: 'write_text_file writes the contents as exact UTF-8 bytes',
            command: 'write_text_file',
            // A non-ASCII file name too: the path must reach the file system unchanged.
            args: { path: path.join(dir, 'configuración ✓.txt'), contents },
            envelope: { ok: true, result: null },
            file: {
                path: path.join(dir, 'configuración ✓.txt'),
                bytes: Buffer.from(contents, 'utf8'),
            },
        },
        {
            what: 'a negative output number is rejected, naming the argument and the command',
            command: 'rtu_set_dout',
            args: { host: '127.0.0.1', token: 'no-session', number: -1, state: 1 },
            error: [/`number`/, /`rtu_set_dout`/],
        },
        {
            what: 'a missing argument is rejected and nothing is written',
            command: 'write_text_file',
            args: { path: path.join(dir, 'missing-contents.txt') },
            error: [/`contents`/, /`write_text_file`/],
            file: { path: path.join(dir, 'missing-contents.txt'), bytes: null },
        },
        {
            what: 'an unknown command is named in the error',
            command: 'no_such_command',
            args: {},
            envelope: { ok: false, error: 'Comando desconocido: `no_such_command`.' },
        },
    ];
}

/** Checks one envelope text (as the page received it) and the file it should have left. */
export function checkCommandCase(assert, c, envelopeText) {
    const envelope = JSON.parse(envelopeText);
    if (c.envelope) assert.deepStrictEqual(envelope, c.envelope, c.what);
    if (c.error) {
        assert.strictEqual(envelope.ok, false, `${c.what}: ${envelopeText}`);
        assert.strictEqual(typeof envelope.error, 'string', c.what);
        for (const pattern of c.error) assert.match(envelope.error, pattern, c.what);
    }
    if (c.file) {
        const bytes = readBytes(c.file.path);
        if (c.file.bytes === null) {
            assert.strictEqual(bytes, null, `${c.what}: the file must not exist`);
        } else {
            assert.ok(bytes, `${c.what}: the file must exist`);
            assert.strictEqual(bytes.toString('hex'), c.file.bytes.toString('hex'), c.what);
        }
    }
}

/** Waits until the page's #core-status reads "Núcleo listo"; the current text on timeout. */
export async function waitForCoreReady(page, timeoutMs = 20000) {
    try {
        await page.waitForFunction(
            (ready) => document.querySelector('#core-status')?.textContent?.trim() === ready,
            { timeout: timeoutMs, polling: 100 },
            STATUS_READY,
        );
    } catch (error) {
        const now = await page
            .$eval('#core-status', (el) => el.textContent)
            .catch(() => '(no #core-status element)');
        throw new Error(
            `#core-status never read "${STATUS_READY}"; it reads "${now}" (${error.message})`,
        );
    }
}

/** What the start screen shows: the document title, the heading and the visible text. */
export async function startScreen(page) {
    return page.evaluate(() => ({
        title: document.title,
        heading: document.querySelector('h1')?.textContent?.trim() ?? null,
        text: document.body.innerText,
    }));
}

/** Saves a screenshot of the page under test-results/ and returns its bytes. */
export async function saveScreenshot(page, name) {
    fs.mkdirSync(resultsDir, { recursive: true });
    const file = path.join(resultsDir, name);
    await page.screenshot({ path: file, type: 'png' });
    return fs.readFileSync(file);
}

/** A screenshot that shows something: a PNG of the page's size, not one flat colour. */
export function checkScreenshot(assert, bytes, viewport) {
    const size = pngSize(bytes);
    assert.deepStrictEqual(size, viewport, 'the screenshot covers the whole page');
    // At these sizes a page of one flat colour makes a PNG of about 4 KB, a single line of
    // text about 7 KB; the start screen's heading, version and status make well over 10 KB.
    assert.ok(bytes.length > 8000, `screenshot of ${bytes.length} bytes looks (nearly) blank`);
}
