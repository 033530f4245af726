// The login screen's other three ways in, end to end in serve mode: MQTT through a real
// mosquitto broker, a ThingsBoard server (the simulator's stand-in) and Bluetooth LE over the
// simulator's virtual radio (the app started with --ble-sim). One simulated device answers on
// all of them; each login must reach the frame and show that device's data, and a wrong
// password must be refused with the screen's own text.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { TEST_TIMEOUT_MS } from './lib/harness.mjs';
import { startBroker } from './lib/broker.mjs';
import { startServed } from './lib/served.mjs';
import { startRemoteSim } from './lib/sim.mjs';
import {
    assertNoSecret,
    fillBtLogin,
    fillMqttLogin,
    fillThingsBoardLogin,
    isShown,
    waitForText,
    waitShown,
} from './lib/ui.mjs';

const limits = { timeout: TEST_TIMEOUT_MS };
const PASSWORD = 'clave-remota-5';
const TOPIC = 'planta/nodeq-7/rpc';
const TB = {
    user: 'tecnico@ejemplo.com',
    password: 'tb-clave-9',
    device: 'b7c1e2a0-5f10-11ef-8e1d-0242ac120002',
};
const BLE_ADDRESS = '4E:51:53:0A:0B:01';
const TITLE = 'Bombeo remoto';

let broker;
let device;
let served;
let tbPort;

before(async () => {
    broker = await startBroker();
    let ble;
    ({ device, tbPort, bleTarget: ble } = await startRemoteSim(
        PASSWORD,
        { tb: TB, ble: { name: 'NodeQ-Planta', address: BLE_ADDRESS } },
        ['--mqtt-broker', `127.0.0.1:${broker.port}`, '--mqtt-topic', TOPIC],
    ));
    await device.proc.waitForOutput('stdout', /^nodeq-sim: MQTT device on topic /m);
    await device.login(PASSWORD);
    await device.post('config/info', { info: { title: TITLE, version: '1.4' } });

    served = await startServed({
        prefix: 'ostrel-e2e-transports-',
        appArgs: ['--ble-sim', ble],
    });
    served.secrets.push(PASSWORD, TB.password);
}, limits);

after(async () => {
    await device?.stop();
    await broker?.stop();
    if (served) {
        assertNoSecret(served.app.stderr, served.secrets, 'the app’s stderr');
        await served.stop();
    }
}, limits);

/** Fills the login screen for one way in; `password` is the one that differs per case. */
const logins = {
    mqtt(page, password) {
        return fillMqttLogin(page, { port: broker.port, topic: TOPIC, password });
    },
    thingsboard(page, password) {
        return fillThingsBoardLogin(page, {
            url: `http://127.0.0.1:${tbPort}`,
            user: TB.user,
            password,
            device: TB.device,
        });
    },
    bt(page, password) {
        return fillBtLogin(page, { address: BLE_ADDRESS, name: 'NodeQ-Planta', password });
    },
};

const cases = [
    { way: 'mqtt', password: PASSWORD, wrong: 'otra-clave', refused: 'Contraseña incorrecta' },
    {
        way: 'thingsboard',
        password: TB.password,
        wrong: 'tb-otra',
        refused: 'Usuario o contraseña inválidos.',
    },
    { way: 'bt', password: PASSWORD, wrong: 'otra-clave', refused: 'Contraseña incorrecta' },
];

for (const c of cases) {
    test(`${c.way}: the login reaches the device and shows its data`, limits, async () => {
        const page = await served.newPage();
        await logins[c.way](page, c.password);
        await page.click('#btn-login-connect');
        await waitShown(page, '#frame', true, 30000);
        // The Dashboard was read from the device over this transport.
        await page.waitForFunction(
            (title) => document.querySelector('#dash-sw-title')?.value === title,
            { timeout: 15000 },
            TITLE,
        );
        await page.close();
    });

    test(`${c.way}: a wrong password is refused and the screen stays`, limits, async () => {
        const page = await served.newPage();
        await logins[c.way](page, c.wrong);
        await page.click('#btn-login-connect');
        await waitForText(page, '#login-error', c.refused, 30000);
        assert.equal(await isShown(page, '#frame'), false, 'no frame was shown');
        await page.close();
    });
}
