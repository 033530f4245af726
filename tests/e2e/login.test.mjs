// The login screen in serve mode against the NodeQ simulator: TCP/IP logins that work and
// fail (the shown error and the retry countdown), the offline starts, the version dialog, the
// connection-lost flow and the password change.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { TEST_TIMEOUT_MS, unusedAddress } from './lib/harness.mjs';
import { startServed } from './lib/served.mjs';
import { startSim } from './lib/sim.mjs';
import {
    assertNoSecret,
    checkCountdown,
    chooseFile,
    CONNECTION_LOST,
    filesHolding,
    isShown,
    localStorageText,
    loginTcp,
    recordButton,
    textOf,
    typeInto,
    waitForText,
    waitShown,
} from './lib/ui.mjs';

const limits = { timeout: TEST_TIMEOUT_MS };
const fixtures = fileURLToPath(new URL('fixtures/', import.meta.url));

let served;
const sims = [];

async function sim(password, options = []) {
    const started = await startSim(password, options);
    sims.push(started);
    served.secrets.push(password);
    return started;
}

/** The commands the page sent to the core, from its "[api] ▶" debug lines. */
function coreCalls(page) {
    return page.consoleLines.map((line) => /^\[api\] ▶ (\S+)/.exec(line)?.[1]).filter(Boolean);
}

before(async () => {
    served = await startServed({ prefix: 'ostrel-e2e-login-' });
}, limits);

after(async () => {
    for (const s of sims) await s.stop();
    if (served) {
        // Nothing secret ever reached the served app's own output.
        assertNoSecret(served.app.stdout.split('\n').slice(1).join('\n'), served.secrets, 'stdout');
        assertNoSecret(served.app.stderr, served.secrets, 'stderr');
        // Nor any file of the app's home or of the browser profile the page ran in.
        for (const secret of served.secrets.slice(1)) {
            for (const dir of ['app', 'chromium']) {
                assert.deepEqual(filesHolding(path.join(served.base, dir), secret), [], dir);
            }
        }
        await served.stop();
    }
}, limits);

test('a good password opens the frame; nothing secret is stored or logged', limits, async () => {
    const device = await sim('clave-buena-1');
    const page = await served.newPage();
    assert.equal(await textOf(page, '#btn-login-connect'), 'Conectar');
    assert.equal(await isShown(page, '#frame'), false, 'the frame waits for a session');

    await loginTcp(page, device.host, 'clave-buena-1');
    assert.equal(await isShown(page, '#login-screen'), false, 'the login screen is gone');
    assert.equal(await textOf(page, '#connText'), 'CONECTADO · TCP/IP');
    assert.equal(await textOf(page, '#footerStatus'), `CONECTADO · TCP/IP · ${device.host}`);
    assert.equal(await textOf(page, '#pageTitle'), 'Inicio');
    assert.equal(await textOf(page, '#disconnectBtn'), 'Desconectar');
    // The first status reading reached the sidebar: the session really talks to the device.
    await waitForText(page, '#side-model', 'NodeQ DIN V1');

    // The host is remembered for the next start; the password is not kept in the page.
    const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('ostrel_last_host')));
    assert.equal(stored.host, device.host);
    assertNoSecret(await localStorageText(page), served.secrets, 'localStorage');
    assertNoSecret(page.consoleLines.join('\n'), served.secrets, 'the page console');

    // "Desconectar" goes back to an empty login screen, ready to connect again.
    await page.click('#disconnectBtn');
    await waitShown(page, '#login-screen');
    assert.equal(await isShown(page, '#login-error'), false);
    assert.equal(await textOf(page, '#btn-login-connect'), 'Conectar');
    await page.close();
});

test(
    'failed logins show their reason and hold the button for 4 seconds',
    { ...limits, concurrency: true },
    async (t) => {
        const device = await sim('clave-correcta');
        const nobody = await unusedAddress();
        const cases = [
            {
                what: 'a wrong password',
                host: device.host,
                password: 'clave-mala',
                error: 'Contraseña incorrecta',
                calls: ['rtu_auth'],
            },
            {
                what: 'an empty host never reaches the core and marks the field',
                host: '   ',
                password: 'x',
                error: 'Ingresá la IP del dispositivo',
                invalid: '#tcp-host',
                calls: [],
            },
            {
                what: 'nothing listening: the legacy check is tried, then the login failure shown',
                host: nobody,
                password: 'x',
                error: `Conexión rechazada por ${nobody}.`,
                calls: ['rtu_auth'],
                checking: true,
            },
        ];
        await Promise.all(
            cases.map((c) =>
                t.test(c.what, async () => {
                    const page = await served.newPage();
                    await typeInto(page, '#tcp-host', c.host);
                    await typeInto(page, '#tcp-pass', c.password);
                    const button = await recordButton(page, '#btn-login-connect');
                    await page.click('#btn-login-connect');
                    await waitForText(page, '#login-error', c.error);
                    await waitForText(page, '#btn-login-connect', 'Conectar', 8000);
                    const seen = await button.stop();
                    checkCountdown(seen, 'Reintentar', 4);
                    assert.equal(
                        seen.some((s) => s.text === 'Verificando…'),
                        Boolean(c.checking),
                        'the button read "Verificando…" while the legacy check ran',
                    );
                    assert.equal(await isShown(page, '#frame'), false, 'no session was opened');
                    assert.deepEqual(coreCalls(page), c.calls, 'the commands the page sent');
                    if (c.invalid) {
                        assert.equal(
                            await page.$eval(c.invalid, (n) => n.getAttribute('aria-invalid')),
                            'true',
                        );
                        // Typing into the field takes the mark away.
                        await page.type(c.invalid, '1');
                        assert.equal(
                            await page.$eval(c.invalid, (n) => n.hasAttribute('aria-invalid')),
                            false,
                        );
                    }
                    await page.close();
                }),
            ),
        );
        // The device itself still takes the right password: the failures changed nothing.
        assert.ok(await device.tryLogin('clave-correcta'));
    },
);

test(
    'Cloudlane: an empty password is marked and refused before anything is sent',
    limits,
    async () => {
        const tb = {
            user: 'tecnico@ejemplo.com',
            password: 'tb-clave-login',
            device: 'dev-login-1',
        };
        const device = await sim(
            'clave-cloud-3',
            [
                [
                    '--thingsboard',
                    '127.0.0.1:0',
                    '--tb-user',
                    tb.user,
                    '--tb-password',
                    tb.password,
                ],
                ['--tb-device', tb.device],
            ].flat(),
        );
        served.secrets.push(tb.password);
        const [, tbPort] = await device.proc.waitForOutput(
            'stdout',
            /^nodeq-sim: ThingsBoard API on \S+:(\d+) /m,
        );
        const page = await served.newPage();
        await page.click('.login-tab[data-mode="thingsboard"]');
        await typeInto(page, '#tb-server', `http://127.0.0.1:${tbPort}`);
        await typeInto(page, '#tb-user', tb.user);
        await typeInto(page, '#tb-device', tb.device);
        await page.click('#btn-login-connect');
        await waitForText(page, '#login-error', 'Completá todos los campos');
        const invalid = (id) => page.$eval(id, (n) => n.getAttribute('aria-invalid') === 'true');
        assert.equal(await invalid('#tb-pass'), true, 'the empty password is marked');
        for (const id of ['#tb-server', '#tb-user', '#tb-device']) {
            assert.equal(await invalid(id), false, `${id} is filled and not marked`);
        }
        assert.deepEqual(coreCalls(page), [], 'no tb_login was sent');
        assert.equal(await isShown(page, '#frame'), false);

        // Typing the password takes the mark away, and the same form then logs in.
        await page.type('#tb-pass', tb.password);
        assert.equal(await invalid('#tb-pass'), false);
        await waitForText(page, '#btn-login-connect', 'Conectar', 8000);
        await page.click('#btn-login-connect');
        await waitShown(page, '#frame');
        assert.equal(await textOf(page, '#connText'), 'CONECTADO · Cloudlane');
        assert.equal(coreCalls(page)[0], 'tb_login');
        await page.close();
    },
);

test(
    'without a credential store the login screen says that passwords will not be remembered',
    limits,
    async () => {
        // The served app runs without a D-Bus session: no Secret Service to keep passwords in.
        const device = await sim('clave-sin-llavero');
        const page = await served.newPage();
        assert.equal(await isShown(page, '#login-keyring-note'), false, 'nothing failed yet');
        await loginTcp(page, device.host, 'clave-sin-llavero');
        await page.click('#disconnectBtn');
        await waitShown(page, '#login-screen');
        await waitShown(page, '#login-keyring-note');
        const note =
            'Esta computadora no ofrece un almacén de contraseñas (o se canceló su diálogo): ' +
            'las contraseñas no se recordarán.';
        assert.equal(await textOf(page, '#login-keyring-note'), note);
        // At the next start the remembered host is there, the password is not, and the note says why.
        await page.reload({ waitUntil: 'load' });
        await waitShown(page, '#login-keyring-note');
        assert.equal(await page.$eval('#tcp-host', (n) => n.value), device.host);
        assert.equal(await page.$eval('#tcp-pass', (n) => n.value), '');
        assert.equal((await page.$$('#login-keyring-note')).length, 1);
        await page.close();
    },
);

test('"Modo Offline" opens the frame with the default configuration', limits, async () => {
    const page = await served.newPage();
    await page.click('#btn-login-offline');
    await waitShown(page, '#frame');
    assert.equal(await textOf(page, '#connText'), 'OFFLINE');
    assert.equal(await textOf(page, '#footerStatus'), 'OFFLINE');
    assert.equal(await textOf(page, '#disconnectBtn'), 'Salir');
    await waitForText(page, '#dash-battery-note', 'Modo offline');
    assert.equal(await textOf(page, '#dash-battery'), 'No disponible');
    assert.equal(await textOf(page, '#dash-model'), 'No disponible');
    // The default configuration's time zone (0) and empty software information.
    await waitForText(page, '#dash-tz', 'Huso horario: GMT +0');
    assert.equal(await page.$eval('#dash-sw-title', (n) => n.value), '');
    assert.equal(await isShown(page, '#btn-sync-time'), false, 'no clock to synchronise');
    assert.equal(await isShown(page, '#btnRefresh'), false, 'nothing to refresh offline');
    assert.equal(await isShown(page, '#btn-export-json'), true);
    assert.equal(await isShown(page, '#btn-import-json'), true);

    await page.click('#disconnectBtn');
    await waitShown(page, '#login-screen');
    await page.close();
});

test(
    '"Cargar JSON…" opens a file offline; a file that is not JSON is refused',
    limits,
    async () => {
        const page = await served.newPage();
        await chooseFile(page, '#btn-login-load-json', path.join(fixtures, 'not-json.json'));
        await waitForText(page, '#login-error', 'El archivo no es un JSON válido');
        assert.equal(await isShown(page, '#frame'), false);

        await chooseFile(page, '#btn-login-load-json', path.join(fixtures, 'offline-config.json'));
        await waitShown(page, '#frame');
        assert.equal(await isShown(page, '#login-error'), false, 'the old error went away');
        assert.equal(await textOf(page, '#connText'), 'OFFLINE');
        // The values of the file, as the Dashboard shows them.
        const fixture = JSON.parse(fs.readFileSync(path.join(fixtures, 'offline-config.json')));
        await waitForText(page, '#dash-tz', 'Huso horario: GMT -3');
        await page.waitForFunction(
            (title) => document.querySelector('#dash-sw-title')?.value === title,
            { timeout: 10000 },
            fixture.info.title,
        );
        assert.equal(await page.$eval('#dash-sw-version', (n) => n.value), fixture.info.version);
        await page.close();
    },
);

test(
    'a device with another firmware version raises the version dialog',
    { ...limits, concurrency: true },
    async (t) => {
        const cases = [
            {
                what: 'newer firmware (5012)',
                options: ['--firmware-version', '5012'],
                shown: 'v5.0.12',
            },
            {
                what: 'old firmware (--fault-old-firmware)',
                options: ['--fault-old-firmware'],
                shown: 'v4.9.00',
            },
        ];
        await Promise.all(
            cases.map((c) =>
                t.test(c.what, async () => {
                    const device = await sim('clave-version', c.options);
                    const page = await served.newPage();
                    await loginTcp(page, device.host, 'clave-version');
                    await waitShown(page, '#versionMismatchModal');
                    assert.equal(
                        await textOf(page, '#versionMismatchModal .modal-title'),
                        'Versión de firmware distinta',
                    );
                    assert.equal(
                        await textOf(page, '#versionMismatchModal .modal-text'),
                        `El NodeQ al que nos estamos conectando tiene el firmware versión ${c.shown}, pero esta aplicación está hecha para la versión v5.0.00. Algunas funcionalidades podrían no funcionar correctamente.`,
                    );
                    const buttons = await page.$$eval(
                        '#versionMismatchModal .modal-actions button',
                        (bs) => bs.map((b) => b.textContent.trim()),
                    );
                    assert.deepEqual(buttons, [
                        'Conectar y actualizar más tarde',
                        'Actualizar ahora',
                    ]);

                    // "Conectar y actualizar más tarde" closes it and the session goes on.
                    await page.click('#versionMismatchModal .modal-actions button');
                    await waitShown(page, '#versionMismatchModal', false);
                    assert.equal(await textOf(page, '#connText'), 'CONECTADO · TCP/IP');
                    await waitForText(page, '#dash-fw', c.shown);
                    await page.close();
                }),
            ),
        );
    },
);

test(
    'a device that stops answering ends the session: message and 6 s countdown',
    limits,
    async () => {
        const device = await sim('clave-perdida');
        const page = await served.newPage();
        await loginTcp(page, device.host, 'clave-perdida');
        await waitForText(page, '#dash-model', 'DIN V1');

        const button = await recordButton(page, '#btn-login-connect');
        const status = await device.stop();
        assert.deepEqual(status, { code: 0, signal: null }, 'the simulator ended cleanly');
        // The Dashboard polls every 3 s; the first failed poll ends the session.
        await waitShown(page, '#login-screen', true, 10000);
        assert.equal(await textOf(page, '#login-error'), CONNECTION_LOST);
        assert.equal(await isShown(page, '#frame'), false);
        await waitForText(page, '#btn-login-connect', 'Conectar', 10000);
        checkCountdown(await button.stop(), 'Reconectar', 6);

        // The device is back on the same address: "Conectar" with the fields as they were.
        const back = await startSim('clave-perdida', [], { port: device.port });
        sims.push(back);
        await page.click('#btn-login-connect');
        await waitShown(page, '#frame');
        assert.equal(await isShown(page, '#login-error'), false);
        await waitForText(page, '#dash-model', 'DIN V1');
        await page.close();
    },
);

test('the password change takes effect on the device', limits, async () => {
    const device = await sim('clave-vieja');
    served.secrets.push('clave-nueva-9', 'otra-cosa');
    const page = await served.newPage();
    await loginTcp(page, device.host, 'clave-vieja');
    await page.click('#openPassword');
    await waitShown(page, '#passwordModal');
    assert.equal(await textOf(page, '#passwordModal .modal-title'), 'Modificar contraseña');

    const attempt = async (actual, next, again) => {
        await typeInto(page, '#pwd-actual', actual);
        await typeInto(page, '#pwd-new', next);
        await typeInto(page, '#pwd-new2', again);
        await page.click('#savePassword');
    };
    // Refused changes: the reason in the dialog, the device's password untouched.
    const refused = [
        ['clave-vieja', 'clave-nueva-9', 'otra-cosa', 'Las contraseñas nuevas no coinciden'],
        ['clave-mala', 'clave-nueva-9', 'clave-nueva-9', 'La contraseña actual es incorrecta'],
    ];
    for (const [actual, next, again, error] of refused) {
        await attempt(actual, next, again);
        await waitForText(page, '#password-error', error);
        assert.ok(await isShown(page, '#passwordModal'), 'the dialog stays open');
        assert.ok(await device.tryLogin('clave-vieja'), `after "${error}" the old password works`);
    }

    await attempt('clave-vieja', 'clave-nueva-9', 'clave-nueva-9');
    await waitShown(page, '#passwordModal', false);
    assert.equal(await device.tryLogin('clave-vieja'), null, 'the old password is refused');
    assert.ok(await device.tryLogin('clave-nueva-9'), 'the new password is taken');
    // Opened again, the dialog's fields are empty.
    await page.click('#openPassword');
    await waitShown(page, '#passwordModal');
    for (const id of ['#pwd-actual', '#pwd-new', '#pwd-new2']) {
        assert.equal(await page.$eval(id, (n) => n.value), '', `${id} was emptied`);
    }
    await page.click('#passwordModal .icon-close');
    await waitShown(page, '#passwordModal', false);

    // Out and in again with the new password.
    await page.click('#disconnectBtn');
    await waitShown(page, '#login-screen');
    await loginTcp(page, device.host, 'clave-nueva-9');
    assert.equal(await textOf(page, '#connText'), 'CONECTADO · TCP/IP');
    assertNoSecret(await localStorageText(page), served.secrets, 'localStorage');
    assertNoSecret(page.consoleLines.join('\n'), served.secrets, 'the page console');
    await page.close();
});
