// The Communications tabs' bench: one served app and browser, simulated devices started per
// test (quick steps, so states change within seconds), and a page logged in to one of them —
// over TCP/IP or through the simulator's ThingsBoard stand-in — showing one tab.
import assert from 'node:assert/strict';

import { startServed } from './served.mjs';
import { startSim } from './sim.mjs';
import { loginTcp, typeInto, waitForText, waitShown } from './ui.mjs';
import { openOffline, openPage } from './pages.mjs';

/** The tabs of the section "communications", in order. */
export const TAB = { lan: 0, serial: 1, modem: 2, btNtp: 3, mqtt: 4, lora: 5 };

/** The ThingsBoard stand-in's user and the device id it serves. */
export const THINGSBOARD = {
    user: 'tecnico@ejemplo.com',
    password: 'tb-clave-9',
    device: 'b7c1e2a0-5f10-11ef-8e1d-0242ac120002',
};

/** Steps of the simulation: a quarter second, so links come up within a few refreshes. */
const TICK_MS = '250';

export async function startCommsBench({ prefix, password }) {
    const served = await startServed({ prefix });
    served.secrets.push(password, THINGSBOARD.password);
    const sims = [];
    return {
        served,

        /**
         * A simulated device with `options`, logged in for the tests' own reads. With
         * `thingsboard` it also plays the ThingsBoard server (its port in `sim.tbPort`).
         */
        async device(options = [], { thingsboard = false } = {}) {
            const tb = thingsboard
                ? [
                      ['--thingsboard', '127.0.0.1:0', '--tb-user', THINGSBOARD.user],
                      ['--tb-password', THINGSBOARD.password, '--tb-device', THINGSBOARD.device],
                  ].flat()
                : [];
            const sim = await startSim(password, ['--tick-ms', TICK_MS, ...tb, ...options]);
            sims.push(sim);
            sim.proc.secrets.push(THINGSBOARD.password);
            if (thingsboard) {
                const [, port] = await sim.proc.waitForOutput(
                    'stdout',
                    /^nodeq-sim: ThingsBoard API on \S+:(\d+) /m,
                );
                sim.tbPort = Number(port);
            }
            await sim.login(password);
            return sim;
        },

        /** A page logged in to `sim` (`via` "tcp" or "thingsboard") showing tab `tab`. */
        async openTab(sim, tab, { via = 'tcp' } = {}) {
            const page = await served.newPage();
            if (via === 'thingsboard') {
                await page.click('.login-tab[data-mode="thingsboard"]');
                await typeInto(page, '#tb-server', `http://127.0.0.1:${sim.tbPort}`);
                await typeInto(page, '#tb-user', THINGSBOARD.user);
                await typeInto(page, '#tb-pass', THINGSBOARD.password);
                await typeInto(page, '#tb-device', THINGSBOARD.device);
                await page.click('#btn-login-connect');
                await waitShown(page, '#frame', true, 30000);
            } else {
                await loginTcp(page, sim.host, password);
            }
            await openPage(page, 'communications', tab);
            return page;
        },

        /** An offline session's page showing tab `tab`. */
        async openOfflineTab(tab) {
            return openOffline(served, 'communications', tab);
        },

        async stop() {
            for (const sim of sims) await sim.stop();
            await served.stop();
        },
    };
}

/** Waits until indicator `name` (`#NAME-conn-text` / `-state`) shows `text`, then checks `state`. */
export async function waitIndicator(page, name, text, state, timeoutMs = 30000) {
    await waitForText(page, `#${name}-conn-text`, text, timeoutMs);
    assert.equal(
        await page.$eval(`#${name}-conn-state`, (n) => n.dataset.state),
        state,
        `the state of indicator ${name} showing ${JSON.stringify(text)}`,
    );
}
