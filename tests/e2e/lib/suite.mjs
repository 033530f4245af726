// One served app (and browser) for a test file, and the peers its tests start (simulators,
// brokers, file servers): all ended after the file's last test.
import { after, before } from 'node:test';

import { TEST_TIMEOUT_MS } from './harness.mjs';
import { startServed } from './served.mjs';
import { startSim } from './sim.mjs';

/**
 * Registers the file's before/after hooks for one served app whose output must never show
 * `password` (nor any of `secrets`). `suite.served` stands for the app from the moment it is
 * up: a file may keep it in a constant at load time and use it in its tests. A file's own
 * set-up goes through `suite.setUp(fn)`, which runs once the app is up: node runs the
 * top-level `before` hooks of a file side by side, so a second hook could not count on it.
 */
export function servedSuite(
    prefix,
    password,
    { secrets = [], options = {}, setUpTimeoutMs = TEST_TIMEOUT_MS } = {},
) {
    const started = [];
    const setUps = [];
    let app = null;
    const served = new Proxy(
        {},
        {
            get(_, key) {
                if (app === null) throw new Error(`the served app is not up yet (${String(key)})`);
                const value = app[key];
                return typeof value === 'function' ? value.bind(app) : value;
            },
        },
    );
    const suite = {
        served,
        /** Runs `fn` (after the app is up, before the first test), in the order given. */
        setUp(fn) {
            setUps.push(fn);
        },
        /** Keeps `peer` (anything with `stop()`) to be stopped after the file; returns it. */
        keep(peer) {
            started.push(peer);
            return peer;
        },
        /**
         * A simulated device with the suite's password and `options` (command-line words),
         * logged in for the tests' own reads, stopped after the file.
         */
        async device(simOptions = [], listen = {}) {
            const sim = suite.keep(await startSim(password, simOptions, listen));
            await sim.login(password);
            return sim;
        },
    };
    before(async () => {
        app = await startServed({ prefix, ...options });
        app.secrets.push(password, ...secrets);
        for (const fn of setUps) await fn();
    }, { timeout: setUpTimeoutMs });
    after(async () => {
        for (const peer of started) await peer.stop();
        await app?.stop();
    }, { timeout: TEST_TIMEOUT_MS });
    return suite;
}
