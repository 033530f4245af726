#!/usr/bin/env node
// The Debian package as a technician gets it: built by CPack from the existing build (it
// installs what is built and builds nothing), unpacked with dpkg-deb into a temporary root
// (never installed on this machine), and run from there with a home of its own and a
// working folder without firmware, so nothing can come from the build tree.
//
//   node package_test.mjs --build BUILD_DIR
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

const buildIndex = process.argv.indexOf('--build');
assert.ok(buildIndex > 0 && process.argv[buildIndex + 1], 'usage: package_test.mjs --build BUILD_DIR');
const build = path.resolve(process.argv[buildIndex + 1]);

const work = mkdtempSync(path.join(os.tmpdir(), 'ostrel-package-'));
const root = path.join(work, 'root');
const home = path.join(work, 'home');
const cwd = path.join(work, 'cwd');
const bin = (name) => path.join(root, 'usr/bin', name);
const packagedImage = path.join(root, 'usr/share/ostrel-configurator/rtu.bin');
const appId = 'com.ostrel.configurator';
// Only for the simulator this test starts.
const SIM_PASSWORD = 'package-test';

// The unpacked programs see only the temporary home: the web profile, the keyring's files
// and any settings land there, not in the user's folders.
const env = {
    PATH: process.env.PATH,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    LANG: 'C.UTF-8',
};

/** Runs a program to its end; its output, error text and status. */
function run(file, args, { input, check = true } = {}) {
    const done = spawnSync(file, args, { cwd, env, input, encoding: 'utf8', maxBuffer: 64 << 20, timeout: 120000 });
    if (done.error) throw done.error;
    if (check) assert.equal(done.status, 0, `${file} ${args.join(' ')} failed:\n${done.stdout}\n${done.stderr}`);
    return done;
}

/** The unpacked app in batch mode: one command per call, its one answer envelope. */
function batch(command, args) {
    const done = run(bin('ostrel-configurator'), ['--batch'], { input: `${JSON.stringify({ command, args })}\n` });
    const answers = done.stdout
        .split('\n')
        .filter((line) => line.startsWith('{"ok"'))
        .map((line) => JSON.parse(line));
    assert.equal(answers.length, 1, `one answer to ${command}, got:\n${done.stdout}\n${done.stderr}`);
    return answers[0];
}

/** Ends a started program and waits for it (SIGKILL after 5 s). */
async function stop(child) {
    if (!child || child.exitCode !== null || child.signalCode !== null) return;
    const exited = new Promise((resolve) => child.once('exit', resolve));
    child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
    await exited;
    clearTimeout(timer);
}

let deb;
const field = (name) => run('dpkg-deb', ['-f', deb, name]).stdout.trim();

before(() => {
    mkdirSync(home);
    mkdirSync(cwd);
    const out = path.join(work, 'out');
    run('cpack', ['--config', path.join(build, 'CPackConfig.cmake'), '-B', out]);
    const debs = readdirSync(out).filter((name) => name.endsWith('.deb'));
    assert.equal(debs.length, 1, `one package, got ${debs.join(', ')}`);
    deb = path.join(out, debs[0]);
    run('dpkg-deb', ['-x', deb, root]);
});

after(() => rmSync(work, { recursive: true, force: true }));

test('the metadata: the app own version, dependencies found in its binaries', () => {
    const reported = run(bin('ostrel-configurator'), ['--batch', '--version']).stdout.trim();
    assert.match(reported, /^ostrel-configurator \d+\.\d+\.\d+$/);
    assert.equal(field('Version'), reported.split(' ').at(-1));
    assert.equal(field('Package'), 'ostrel-configurator');
    assert.equal(path.basename(deb), `ostrel-configurator_${field('Version')}_${field('Architecture')}.deb`);
    assert.equal(field('Section'), 'electronics');
    assert.equal(field('Priority'), 'optional');
    assert.match(field('Maintainer'), /^[^<>]+ <[^<>@\s]+@[^<>@\s]+>$/);
    assert.match(field('Description'), /^configurator for NodeQ remote terminal units\n /);
    // dpkg-shlibdeps read the three programs: libraries of the window, of the simulator
    // and of the compiler, each with a version floor; the web engine's helper process
    // comes with its library.
    const depends = field('Depends').split(/,\s*/);
    for (const library of ['libqt6webenginewidgets6', 'libqt6core6', 'libmosquitto1', 'libantlr4-runtime4.9', 'libqt6keychain1', 'libcurl4']) {
        assert.ok(
            depends.some((entry) => new RegExp(`^${library.replace('.', '\\.')} \\(>= [^)]+\\)$`).test(entry)),
            `${library} in Depends: ${depends.join(', ')}`,
        );
    }
    assert.ok(depends.some((entry) => entry.startsWith('libqt6webenginecore6-bin')), depends.join(', '));
});

test('the files are where an installed system looks for them, and none points into the build', () => {
    const expected = [
        'usr/bin/ostrel-configurator',
        'usr/bin/ostrelc',
        'usr/bin/nodeq-sim',
        'usr/share/ostrel-configurator/rtu.bin',
        `usr/share/applications/${appId}.desktop`,
        `usr/share/icons/hicolor/128x128/apps/${appId}.png`,
        `usr/share/icons/hicolor/128x128@2/apps/${appId}.png`,
        'usr/share/doc/ostrel-configurator/copyright',
        'usr/share/doc/ostrel-configurator/changelog.gz',
        'usr/share/man/man1/ostrel-configurator.1.gz',
    ];
    for (const file of expected) assert.ok(existsSync(path.join(root, file)), `${file} in the package`);
    // The image is the build's own, and nothing lies beside the executable.
    assert.deepEqual(readFileSync(packagedImage), readFileSync(path.join(build, 'bin/rtu.bin')));
    assert.ok(!existsSync(bin('rtu.bin')));
    // The icons are the sizes their folders promise (PNG width and height at bytes 16..23).
    for (const [folder, size] of [['128x128', 128], ['128x128@2', 256]]) {
        const png = readFileSync(path.join(root, `usr/share/icons/hicolor/${folder}/apps/${appId}.png`));
        assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [size, size], folder);
    }
    for (const program of ['ostrel-configurator', 'ostrelc', 'nodeq-sim']) {
        const dynamic = run('readelf', ['-d', bin(program)]).stdout;
        assert.doesNotMatch(dynamic, /RPATH|RUNPATH/, `${program} uses the system's library paths only`);
    }
    const mentions = run('grep', ['-rlF', build, root], { check: false });
    assert.equal(mentions.status, 1, `files naming the build folder:\n${mentions.stdout}`);
});

test('batch mode reads the packaged firmware image from the install location', () => {
    const read = batch('rtu_read_build_bin', {});
    assert.equal(read.ok, true, read.error);
    assert.deepEqual(Buffer.from(read.result), readFileSync(packagedImage));
    // Without the packaged image there is nothing else to read: the answer above came from it.
    const aside = `${packagedImage}.aside`;
    renameSync(packagedImage, aside);
    try {
        const missing = batch('rtu_read_build_bin', {});
        assert.equal(missing.ok, false);
        assert.match(missing.error, /^No se pudo leer el archivo de firmware: /);
    } finally {
        renameSync(aside, packagedImage);
    }
});

test('batch mode logs in to the packaged simulator and reads its status', async () => {
    const sim = spawn(bin('nodeq-sim'), ['--http', '127.0.0.1:0', '--password', SIM_PASSWORD, '--model', '3'], {
        cwd,
        env,
        stdio: ['ignore', 'pipe', 'pipe'],
    });
    try {
        const host = await new Promise((resolve, reject) => {
            let text = '';
            let errors = '';
            const timer = setTimeout(() => reject(new Error(`the simulator did not start:\n${errors}`)), 20000);
            sim.stderr.on('data', (chunk) => (errors += chunk));
            sim.stdout.on('data', (chunk) => {
                text += chunk;
                const found = /^nodeq-sim: HTTP API on (\S+)$/m.exec(text);
                if (found) {
                    clearTimeout(timer);
                    resolve(found[1]);
                }
            });
            sim.on('exit', (code) => reject(new Error(`the simulator ended (${code}):\n${errors}`)));
        });
        const refused = batch('rtu_auth', { host, password: `${SIM_PASSWORD}-wrong` });
        assert.deepEqual(refused, { ok: false, error: 'Contraseña incorrecta' });
        const login = batch('rtu_auth', { host, password: SIM_PASSWORD });
        assert.equal(login.ok, true, login.error);
        assert.match(login.result, /^[0-9a-f]{16,}$/);
        const status = batch('rtu_get_status', { host, token: login.result });
        assert.equal(status.ok, true, status.error);
        assert.equal(status.result.model, 3);
        assert.equal(typeof status.result.version, 'number');
    } finally {
        await stop(sim);
    }
});

test('the packaged ostrelc compiles a small script and reports an error by line', () => {
    const compiled = run(bin('ostrelc'), ['--hex', '-'], { input: 'telemetry float temp;\ntemp = 1.5;\n' });
    assert.equal(compiled.stdout.trim(), '02 00 00 03 3F C0 A0 00 41 51');
    const failed = run(bin('ostrelc'), ['-'], { input: 'int a;\nb = 1;\n', check: false });
    assert.equal(failed.status, 1);
    assert.equal(failed.stdout + failed.stderr, "<stdin>:2: Variable 'b' no declarada\n");
});

test('the desktop entry is valid and names the packaged program and icon', () => {
    const entry = path.join(root, `usr/share/applications/${appId}.desktop`);
    const validated = run('desktop-file-validate', [entry], { check: false });
    assert.equal(validated.status, 0, validated.stdout + validated.stderr);
    assert.equal((validated.stdout + validated.stderr).trim(), '');
    const text = readFileSync(entry, 'utf8');
    assert.match(text, /^Exec=ostrel-configurator$/m);
    assert.match(text, new RegExp(`^Icon=${appId.replaceAll('.', '\\.')}$`, 'm'));
    assert.match(text, /^Name=Ostrel Configurator$/m);
});

/** A TCP port that was free a moment ago on 127.0.0.1. */
async function freePort() {
    const server = net.createServer().listen(0, '127.0.0.1');
    await new Promise((resolve) => server.once('listening', resolve));
    const { port } = server.address();
    await new Promise((resolve) => server.close(resolve));
    return port;
}

/** The web engine's list of pages (remote debugging), or null while it does not answer. */
function debuggedPages(port) {
    return new Promise((resolve) => {
        const request = http.get({ host: '127.0.0.1', port, path: '/json/list' }, (res) => {
            let body = '';
            res.setEncoding('utf8');
            res.on('data', (chunk) => (body += chunk));
            res.on('end', () => {
                try {
                    resolve(JSON.parse(body));
                } catch {
                    resolve(null);
                }
            });
        });
        request.on('error', () => resolve(null));
        request.setTimeout(2000, () => request.destroy());
    });
}

test('the window starts from the install, shows its page and keeps its web storage in the user folders', async () => {
    // A private X server that picks its own display number and writes it to fd 3.
    const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], {
        stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    });
    let app = null;
    let appErrors = '';
    try {
        const display = await new Promise((resolve, reject) => {
            let text = '';
            const timer = setTimeout(() => reject(new Error('Xvfb did not announce its display')), 20000);
            xvfb.stdio[3].on('data', (chunk) => {
                text += chunk;
                if (/^\d+\n/.test(text)) {
                    clearTimeout(timer);
                    resolve(`:${text.trim()}`);
                }
            });
            xvfb.on('exit', (code) => reject(new Error(`Xvfb ended (${code})`)));
        });
        const runtime = path.join(work, 'runtime');
        mkdirSync(runtime, { mode: 0o700 });
        const port = await freePort();
        const startMark = path.join(work, 'window-start');
        writeFileSync(startMark, '');
        app = spawn(bin('ostrel-configurator'), [], {
            cwd,
            env: {
                ...env,
                DISPLAY: display,
                QT_QPA_PLATFORM: 'xcb',
                XDG_RUNTIME_DIR: runtime,
                // No session bus: nothing may start one for the user.
                DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(runtime, 'no-bus')}`,
                QTWEBENGINE_REMOTE_DEBUGGING: String(port),
            },
            stdio: ['ignore', 'ignore', 'pipe'],
        });
        app.stderr.on('data', (chunk) => (appErrors += chunk));
        let ended = null;
        app.on('exit', (code, signal) => (ended = { code, signal }));
        const deadline = Date.now() + 60000;
        let page;
        for (;;) {
            assert.equal(ended, null, `the window ended at start-up:\n${appErrors}`);
            const pages = await debuggedPages(port);
            page = pages?.find((p) => p.type === 'page' && p.url === 'app://ui/index.html' && p.title === 'Ostrel Configurator');
            if (page) break;
            assert.ok(Date.now() < deadline, `no page app://ui/index.html titled Ostrel Configurator: ${JSON.stringify(pages)}\n${appErrors}`);
            await new Promise((resolve) => setTimeout(resolve, 250));
        }
        // The web profile's storage: under the (temporary) user's data folder.
        const storage = path.join(env.XDG_DATA_HOME, 'Ostrel', 'Ostrel Configurator', 'web');
        for (;;) {
            if (existsSync(storage)) break;
            assert.ok(Date.now() < deadline, `no web storage in ${storage}: ${readdirSync(home, { recursive: true }).join(', ')}`);
            await new Promise((resolve) => setTimeout(resolve, 250));
        }
        // A second look at the install: the window wrote nothing into it.
        const written = run('find', [root, '-newer', startMark], { check: false }).stdout.trim();
        assert.equal(written, '', `files written into the install:\n${written}`);
    } finally {
        await stop(app);
        await stop(xvfb);
    }
});

test('lintian finds neither errors nor warnings', () => {
    const checked = run('lintian', ['--fail-on', 'error,warning', deb], { check: false });
    assert.equal(checked.status, 0, checked.stdout + checked.stderr);
});
