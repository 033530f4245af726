// A firmware update from a URL over Bluetooth LE and through the ThingsBoard server (the
// simulator's stand-in): the device downloads the image, restarts on it (silent for a while,
// its sessions forgotten), and the page logs in again the session's own way and says which
// version the device runs now, without the login screen.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import {
    endsRestartedOn,
    firmwareImage,
    openFirmwareTab,
    startFirmwareServer,
    updateFromUrl,
} from './lib/firmware.mjs';
import { versionText } from './lib/dashboard.mjs';
import { TEST_TIMEOUT_MS } from './lib/harness.mjs';
import { startServed } from './lib/served.mjs';
import { startRemoteSim } from './lib/sim.mjs';
import {
    assertNoSecret,
    fillBtLogin,
    fillThingsBoardLogin,
    textOf,
    waitForText,
    waitShown,
} from './lib/ui.mjs';

const limits = { timeout: TEST_TIMEOUT_MS };
const PASSWORD = 'clave-fw-remota';
const TB = {
    user: 'tecnico@ejemplo.com',
    password: 'tb-clave-fw',
    device: '1f2e3d4c-5b6a-11ef-8e1d-0242ac120009',
};
const BLE = { address: '4E:51:53:0A:0B:07', name: 'NodeQ-Remoto' };

let device;
let served;
let tbPort;
let bleTarget;
const servers = [];

before(async () => {
    ({ device, tbPort, bleTarget } = await startRemoteSim(PASSWORD, { tb: TB, ble: BLE }, [
        ['--firmware-version', '4900', '--restart-ms', '2000', '--install-ms', '2000'],
    ]));
    served = await startServed({
        prefix: 'ostrel-e2e-fw-remote-',
        appArgs: ['--ble-sim', bleTarget],
    });
    served.secrets.push(PASSWORD, TB.password);
}, limits);

after(async () => {
    for (const server of servers) server.close();
    await device?.stop();
    if (served) {
        assertNoSecret(served.app.stderr, served.secrets, 'the app’s stderr');
        await served.stop();
    }
}, limits);

// One device for both: each update starts from the version the one before left.
const updates = [
    {
        way: 'Bluetooth LE',
        from: 4900,
        to: 5000,
        login: (page) => fillBtLogin(page, { ...BLE, password: PASSWORD }),
    },
    {
        way: 'ThingsBoard',
        from: 5000,
        to: 5001,
        login: (page) =>
            fillThingsBoardLogin(page, {
                url: `http://127.0.0.1:${tbPort}`,
                user: TB.user,
                password: TB.password,
                device: TB.device,
            }),
        // Still on the target version: no version dialog before the Firmware page.
        noVersionDialog: true,
    },
];

for (const u of updates) {
    test(`over ${u.way}: the device restarts on the new version and the page logs in again`, limits, async () => {
        const server = await startFirmwareServer(firmwareImage(u.to, 256), { pauseMs: 0 });
        servers.push(server);
        const page = await served.newPage();
        await u.login(page);
        await page.click('#btn-login-connect');
        await waitShown(page, '#frame', true, 30000);
        await openFirmwareTab(page, { versionDialog: !u.noVersionDialog });
        await waitForText(page, '#fw-device-version', versionText(u.from), 20000);
        await updateFromUrl(page, server.url);
        await endsRestartedOn(
            page,
            u.to,
            `Firmware actualizado: ${versionText(u.from)} → ${versionText(u.to)}`,
            { restartingSeen: false },
        );
        assert.equal(server.requests(), 1);
        assert.match(await textOf(page, '#connText'), /^CONECTADO/);
        await page.close();
    });
}
