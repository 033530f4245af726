// `make run` on a machine without a display (scripts/run.sh): the app's address, then where
// the simulated device listens and how to log in to it, enough to log in without reading the
// Makefile; a password the user chose is never printed. Ending the script ends what it started.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';

import {
    TEST_TIMEOUT_MS,
    binDir,
    freePort,
    groupAlive,
    isolatedEnv,
    makeHome,
    makeTempDir,
    Proc,
    repoRoot,
    waitFor,
} from './lib/harness.mjs';
import { Sim } from './lib/sim.mjs';

const DEMO_PASSWORD = 'nodeq-demo';

const cases = [
    { what: 'the demo password', password: DEMO_PASSWORD, shown: `password ${DEMO_PASSWORD}` },
    {
        what: 'a password of the user',
        password: 'mi-clave-propia-5',
        shown: 'password: the SIM_PASSWORD you set',
    },
];

for (const c of cases) {
    test(`make run without a display, with ${c.what}`, { timeout: TEST_TIMEOUT_MS }, async () => {
        const port = await freePort();
        const env = isolatedEnv({
            ...makeHome(makeTempDir('ostrel-e2e-run-')),
            OSTREL_BIN_DIR: binDir,
            SIM_ADDRESS: `127.0.0.1:${port}`,
            SIM_PASSWORD: c.password,
            SIM_DEMO_PASSWORD: DEMO_PASSWORD,
        });
        const run = new Proc('bash', [path.join(repoRoot, 'scripts/run.sh')], env);
        try {
            const [, url, device] = await run.waitForOutput(
                'stdout',
                /^(http:\/\/127\.0\.0\.1:\d+\/\w+\/)\n(Simulated NodeQ: .*)\n/m,
            );
            assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\//);
            assert.equal(
                device,
                `Simulated NodeQ: log in with TCP/IP, device IP 127.0.0.1:${port}, ${c.shown}`,
            );
            if (c.password !== DEMO_PASSWORD) {
                assert.ok(!run.stdout.includes(c.password), 'the chosen password is not printed');
                assert.ok(!run.stderr.includes(c.password), 'the chosen password is not printed');
            }
            // What the line says is enough to log in.
            const sim = new Sim(run, '127.0.0.1', port);
            assert.equal(typeof (await sim.tryLogin(c.password)), 'string');

            // Ending the script (as ^C or a terminal closing would) ends the app and the simulator.
            process.kill(run.pid, 'SIGTERM');
            await waitFor(() => !groupAlive(run.pid), 'run.sh, the app and the simulator to end');
        } finally {
            await run.stop();
        }
    });
}
