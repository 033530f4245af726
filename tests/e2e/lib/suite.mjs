// One served app (and browser) for a test file, and the peers its tests start (simulators,
// brokers): all ended after the file's last test.
import { after, before } from 'node:test';

import { TEST_TIMEOUT_MS } from './harness.mjs';
import { startServed } from './served.mjs';

/** Registers the file's before/after hooks; `suite.served` is set once the app is up. */
export function servedSuite(prefix, password) {
    const started = [];
    const suite = {
        served: null,
        /** Keeps `peer` (anything with `stop()`) to be stopped after the file; returns it. */
        keep(peer) {
            started.push(peer);
            return peer;
        },
    };
    before(async () => {
        suite.served = await startServed({ prefix });
        suite.served.secrets.push(password);
    }, { timeout: TEST_TIMEOUT_MS });
    after(async () => {
        for (const peer of started) await peer.stop();
        await suite.served?.stop();
    }, { timeout: TEST_TIMEOUT_MS });
    return suite;
}
