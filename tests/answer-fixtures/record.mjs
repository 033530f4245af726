#!/usr/bin/env node
// Records what the real core answers: for each group file in this folder, starts nodeq-sim
// with the group's options and the configurator in batch mode, logs in, runs the group's
// calls in order and writes every answer envelope ({ok, result} or {ok: false, error}) to
// OUT/GROUP.json as { name: envelope }. The page's unit tests feed these answers to the
// page's readers, so a reader that misreads the core fails the test run.
//
//   node record.mjs --out DIR [--bin DIR] [GROUP ...]
//
// The executables come from --bin, else OSTREL_BIN_DIR, else <repo>/build/bin.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
// Only for the simulated device these recordings talk to; never a real one.
const PASSWORD = 'recorded-answers';
const STEP_LIMIT_MS = 20000;

function parseArgs(argv) {
    const options = {
        out: null,
        bin: process.env.OSTREL_BIN_DIR ?? path.join(repo, 'build/bin'),
        groups: [],
    };
    for (let i = 0; i < argv.length; i += 1) {
        const word = argv[i];
        if (word === '--out') options.out = argv[++i];
        else if (word === '--bin') options.bin = argv[++i];
        else options.groups.push(word);
    }
    if (!options.out) throw new Error('usage: record.mjs --out DIR [--bin DIR] [GROUP ...]');
    return options;
}

/** A child process whose output is read line by line. */
class Child {
    constructor(file, args, env) {
        this.proc = spawn(file, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
        this.lines = [];
        this.waiters = [];
        this.stderr = '';
        this.exited = false;
        let pending = '';
        this.proc.stdout.setEncoding('utf8');
        this.proc.stdout.on('data', (chunk) => {
            pending += chunk;
            let end;
            while ((end = pending.indexOf('\n')) >= 0) {
                this.lines.push(pending.slice(0, end));
                pending = pending.slice(end + 1);
            }
            this.wake();
        });
        this.proc.stderr.setEncoding('utf8');
        this.proc.stderr.on('data', (chunk) => {
            this.stderr += chunk;
        });
        this.proc.on('exit', () => {
            this.exited = true;
            this.wake();
        });
        this.proc.on('error', (error) => {
            this.stderr += String(error);
            this.exited = true;
            this.wake();
        });
    }

    wake() {
        for (const wake of this.waiters.splice(0)) wake();
    }

    /** The first output line (from now on) that `accept` takes; events and the like are passed over. */
    async nextLine(accept, what) {
        const deadline = Date.now() + STEP_LIMIT_MS;
        for (;;) {
            while (this.lines.length > 0) {
                const line = this.lines.shift();
                const taken = accept(line);
                if (taken !== undefined) return taken;
            }
            if (this.exited) throw new Error(`${what}: the process ended (${this.stderr.trim()})`);
            const left = deadline - Date.now();
            if (left <= 0) throw new Error(`${what}: no answer within ${STEP_LIMIT_MS} ms`);
            await new Promise((resolve) => {
                const timer = setTimeout(resolve, left);
                this.waiters.push(() => {
                    clearTimeout(timer);
                    resolve();
                });
            });
        }
    }

    stop() {
        if (!this.exited) this.proc.kill('SIGTERM');
    }

    /** Stops the process and waits until it has ended (its ports are closed then). */
    async stopAndWait() {
        this.stop();
        const deadline = Date.now() + STEP_LIMIT_MS;
        while (!this.exited) {
            if (Date.now() > deadline) throw new Error('the process did not end');
            await new Promise((resolve) => {
                this.waiters.push(resolve);
            });
        }
    }
}

/** A loopback address where nothing listens: a port the system gave out and was closed again. */
function closedAddress() {
    return new Promise((resolve, reject) => {
        const server = net.createServer();
        server.once('error', reject);
        server.listen(0, '127.0.0.1', () => {
            const { port } = server.address();
            server.close(() => resolve(`127.0.0.1:${port}`));
        });
    });
}

function isolatedEnv(home) {
    const env = {
        ...process.env,
        HOME: home,
        XDG_CONFIG_HOME: path.join(home, 'config'),
        XDG_DATA_HOME: path.join(home, 'data'),
        XDG_CACHE_HOME: path.join(home, 'cache'),
        QT_QPA_PLATFORM: 'offscreen',
    };
    delete env.DBUS_SESSION_BUS_ADDRESS;
    return env;
}

/** Replaces every "{name}" in the strings of `value` with `vars[name]`. */
function fill(value, vars) {
    if (typeof value === 'string') {
        return value.replace(/\{(\w+)\}/g, (whole, name) => (name in vars ? vars[name] : whole));
    }
    if (Array.isArray(value)) return value.map((item) => fill(item, vars));
    if (value !== null && typeof value === 'object') {
        return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, fill(v, vars)]));
    }
    return value;
}

async function recordGroup(name, plan, bin) {
    const home = mkdtempSync(path.join(os.tmpdir(), `ostrel-answers-${name}-`));
    const env = isolatedEnv(home);
    const children = [];
    try {
        const sim = new Child(
            path.join(bin, 'nodeq-sim'),
            ['--http', '127.0.0.1:0', '--password', PASSWORD, ...(plan.sim ?? [])],
            env,
        );
        children.push(sim);
        const vars = { password: PASSWORD, closedHost: await closedAddress() };
        const wanted = {
            host: /^nodeq-sim: HTTP API on (\S+)/,
            ble: /^nodeq-sim: Bluetooth LE radio on (\S+)/,
            tb: /^nodeq-sim: ThingsBoard API on (\S+)/,
        };
        const simArgs = plan.sim ?? [];
        const expected = [
            'host',
            ...(simArgs.includes('--ble') ? ['ble'] : []),
            ...(simArgs.includes('--thingsboard') ? ['tb'] : []),
        ];
        while (expected.some((key) => !(key in vars))) {
            await sim.nextLine((line) => {
                for (const [key, pattern] of Object.entries(wanted)) {
                    const match = pattern.exec(line);
                    if (match) vars[key] = match[1];
                }
                return true;
            }, `${name}: nodeq-sim start`);
        }

        const app = new Child(
            path.join(bin, 'ostrel-configurator'),
            ['--batch', ...fill(plan.app ?? [], vars)],
            env,
        );
        children.push(app);
        let sent = 0;
        const call = async (command, args) => {
            app.proc.stdin.write(`${JSON.stringify({ command, args })}\n`);
            sent += 1;
            return app.nextLine((line) => {
                const value = JSON.parse(line);
                return 'event' in value ? undefined : value;
            }, `${name}: ${command} (call ${sent})`);
        };

        if (plan.login !== false) {
            const auth = await call('rtu_auth', {
                host: vars.host,
                password: PASSWORD,
            });
            if (!auth.ok) throw new Error(`${name}: login refused: ${auth.error}`);
            vars.token = auth.result;
        }
        const answers = {};
        for (const step of plan.calls) {
            if (step.action === 'stop-sim') {
                await sim.stopAndWait();
                continue;
            }
            if (step.name in answers) throw new Error(`${name}: two calls named ${step.name}`);
            const answer = await call(step.command, fill(step.args ?? {}, vars));
            if (step.keep !== undefined && answer.ok) {
                // A token for the later calls: used, never written down.
                vars[step.keep] = answer.result;
                answers[step.name] = { ok: true, result: null };
            } else {
                answers[step.name] = answer;
            }
        }
        return answers;
    } finally {
        for (const child of children) child.stop();
        rmSync(home, { recursive: true, force: true });
    }
}

export async function recordAll({ out, bin, groups = [] }) {
    mkdirSync(out, { recursive: true });
    const files = readdirSync(here).filter((file) => file.endsWith('.json'));
    const chosen = files
        .map((file) => file.slice(0, -'.json'.length))
        .filter((group) => groups.length === 0 || groups.includes(group));
    const results = await Promise.all(
        chosen.map(async (group) => {
            const plan = JSON.parse(readFileSync(path.join(here, `${group}.json`), 'utf8'));
            const answers = await recordGroup(group, plan, bin);
            writeFileSync(path.join(out, `${group}.json`), `${JSON.stringify(answers, null, 2)}\n`);
            return group;
        }),
    );
    return results;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
    const options = parseArgs(process.argv.slice(2));
    recordAll(options).then(
        (groups) => {
            process.stdout.write(`recorded ${groups.length} groups into ${options.out}\n`);
        },
        (error) => {
            process.stderr.write(`record.mjs: ${error.message}\n`);
            process.exit(1);
        },
    );
}
