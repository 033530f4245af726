// The NodeQ simulator (nodeq-sim) for the end-to-end tests: started on a free loopback port,
// and read through its own HTTP API with a token the tests get themselves, so what the page
// shows can be compared with what the device reports.
import http from 'node:http';
import path from 'node:path';

import { binDir, isolatedEnv, Proc, waitFor } from './harness.mjs';

export const simBinary = path.join(binDir, 'nodeq-sim');

/**
 * Starts `nodeq-sim --http ADDRESS:PORT --password P` plus `options` (command-line words),
 * on 127.0.0.1 and a port of its own choice unless told; resolves once it announced its
 * port. The password is blanked from anything it shows.
 */
export async function startSim(password, options = [], { address = '127.0.0.1', port = 0 } = {}) {
    const proc = new Proc(
        simBinary,
        ['--http', `${address}:${port}`, '--password', password, ...options],
        isolatedEnv({}),
        { secrets: [password] },
    );
    const [, announced] = await proc.waitForOutput('stdout', /^nodeq-sim: HTTP API on \S+:(\d+)\n/);
    return new Sim(proc, address, Number(announced));
}

/** One request to the simulator: its HTTP status and parsed envelope. */
function request({ address, port }, method, pathname, { body, token } = {}) {
    const data = body === undefined ? null : Buffer.from(JSON.stringify(body), 'utf8');
    const headers = { Connection: 'close' };
    if (data) {
        headers['Content-Type'] = 'application/json';
        headers['Content-Length'] = data.length;
    }
    if (token) headers['X-Token'] = token;
    return new Promise((resolve, reject) => {
        const req = http.request(
            { host: address, port, method, path: pathname, headers },
            (res) => {
                const chunks = [];
                res.on('data', (chunk) => chunks.push(chunk));
                res.on('end', () => {
                    const text = Buffer.concat(chunks).toString('utf8');
                    try {
                        resolve({ status: res.statusCode, envelope: JSON.parse(text) });
                    } catch {
                        reject(new Error(`${method} ${pathname}: not JSON (${res.statusCode})`));
                    }
                });
            },
        );
        req.setTimeout(10000, () => req.destroy(new Error(`${method} ${pathname}: no answer`)));
        req.on('error', reject);
        if (data) req.write(data);
        req.end();
    });
}

/**
 * A simulated device that also answers through a ThingsBoard server of its own (`tb`: user,
 * password, device id) and over a Bluetooth LE radio (`ble`: name, address), with `options`
 * added. Resolves with the device, the server's port and the radio's address (for the app's
 * --ble-sim).
 */
export async function startRemoteSim(password, { tb, ble }, options = []) {
    const device = await startSim(
        password,
        [
            ...options,
            ['--thingsboard', '127.0.0.1:0', '--tb-user', tb.user, '--tb-password', tb.password],
            ['--tb-device', tb.device],
            ['--ble', '127.0.0.1:0', '--ble-name', ble.name, '--ble-address', ble.address],
        ].flat(),
    );
    device.proc.secrets.push(tb.password);
    const server = await device.proc.waitForOutput(
        'stdout',
        /^nodeq-sim: ThingsBoard API on \S+:(\d+) /m,
    );
    const radio = await device.proc.waitForOutput(
        'stdout',
        /^nodeq-sim: Bluetooth LE radio on (\S+) /m,
    );
    return { device, tbPort: Number(server[1]), bleTarget: radio[1] };
}

export class Sim {
    constructor(proc, address, port) {
        this.proc = proc;
        this.address = address;
        this.port = port;
        /** The address as a user types it: the port only when it is not HTTP's own. */
        this.host = port === 80 ? address : `${address}:${port}`;
        this.token = null;
    }

    /** Logs in with `password`: the token, or null when the device refuses it. */
    async tryLogin(password) {
        const { envelope } = await request(this, 'POST', '/api/v1/auth', {
            body: { password },
        });
        const token = envelope.ok ? envelope.data?.token : null;
        if (typeof token === 'string') this.proc.secrets.push(token);
        return typeof token === 'string' ? token : null;
    }

    /** Logs in for the tests' own reads; throws when the password is refused. */
    async login(password) {
        const token = await this.tryLogin(password);
        if (!token) throw new Error('the simulator refused the tests’ own login');
        this.token = token;
        return token;
    }

    /** GET an endpoint with the tests' token; the envelope's data, or throws its error. */
    async get(pathname) {
        const { status, envelope } = await request(this, 'GET', `/api/v1/${pathname}`, {
            token: this.token,
        });
        if (!envelope.ok) throw new Error(`GET ${pathname} (${status}): ${envelope.error}`);
        return envelope.data ?? null;
    }

    /** POST an endpoint with the tests' token; the envelope's data, or throws its error. */
    async post(pathname, body) {
        const { status, envelope } = await request(this, 'POST', `/api/v1/${pathname}`, {
            token: this.token,
            body,
        });
        if (!envelope.ok) throw new Error(`POST ${pathname} (${status}): ${envelope.error}`);
        return envelope.data ?? null;
    }

    status() {
        return this.get('status');
    }

    /** The firmware version the device reports to a fresh login; null while it restarts. */
    async reportedVersion(password) {
        try {
            await this.login(password);
            return (await this.status()).version;
        } catch {
            return null;
        }
    }

    /** Waits until the device, restarted after an update, reports firmware `version`. */
    async waitForVersion(password, version, timeoutMs = 30000) {
        let reported = null;
        await waitFor(
            async () => {
                reported = await this.reportedVersion(password);
                return reported === version;
            },
            () => `the device to report version ${version} (it reports ${reported})`,
            timeoutMs,
        );
    }

    config(module) {
        return this.get(`config/${module}`);
    }

    /** Stops the simulator (SIGTERM: a clean end); its exit status. */
    stop() {
        return this.proc.stop('SIGTERM');
    }
}
