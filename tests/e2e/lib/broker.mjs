// A private mosquitto broker for the tests: anonymous, on a free loopback port, with its
// configuration in a temporary folder.
import fs from 'node:fs';
import path from 'node:path';

import { freePort, isolatedEnv, makeTempDir, Proc } from './harness.mjs';

export async function startBroker() {
    const dir = makeTempDir('ostrel-e2e-broker-');
    const port = await freePort();
    const config = path.join(dir, 'mosquitto.conf');
    fs.writeFileSync(config, `listener ${port} 127.0.0.1\nallow_anonymous true\n`);
    const proc = new Proc('mosquitto', ['-c', config], isolatedEnv({}));
    await proc.waitForOutput('stderr', new RegExp(`listen socket on port ${port}\\.`));
    return {
        port,
        async stop() {
            await proc.stop('SIGTERM');
            fs.rmSync(dir, { recursive: true, force: true });
        },
    };
}
