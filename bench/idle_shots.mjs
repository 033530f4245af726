// Screenshots of the pages the idle benchmark opens, at 1280 × 800 and 1024 × 600, in serve
// mode against nodeq-sim, a few readings after each page opened: for checking by eye that a
// change to an idle page left what it shows alone.
//
//   node bench/idle_shots.mjs OUT_DIR [PAGE_KEY…]   (keys as bench/lib/idlePages.mjs)
import fs from 'node:fs';
import path from 'node:path';

import { uploadScript } from '../tests/e2e/lib/script.mjs';
import { startServed } from '../tests/e2e/lib/served.mjs';
import { startSim } from '../tests/e2e/lib/sim.mjs';
import { IDLE_PAGES, IDLE_SCRIPT, onPage } from './lib/idlePages.mjs';

const [out, ...keys] = process.argv.slice(2);
if (out === undefined) throw new Error('usage: idle_shots.mjs OUT_DIR [PAGE_KEY…]');
const PASSWORD = 'bench-idle-1';
const SIZES = [
    { width: 1280, height: 800 },
    { width: 1024, height: 600 },
];
fs.mkdirSync(out, { recursive: true });
const device = await startSim(PASSWORD);
try {
    await device.login(PASSWORD);
    await uploadScript(device, IDLE_SCRIPT);
    for (const viewport of SIZES) {
        const served = await startServed({ viewport });
        try {
            for (const key of keys.length > 0 ? keys : IDLE_PAGES) {
                const page = await served.newPage();
                await onPage(page, key, device.host, PASSWORD);
                await new Promise((resolve) => setTimeout(resolve, 7000));
                const name = `${key.replace(/[^a-z0-9]+/g, '_')}-${viewport.width}x${viewport.height}.png`;
                await page.screenshot({ path: path.join(out, name) });
                await page.close();
            }
        } finally {
            await served.stop();
        }
    }
} finally {
    await device.stop();
}
