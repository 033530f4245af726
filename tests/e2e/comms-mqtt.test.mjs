// The MQTT tab against the NodeQ simulator: what the device holds loads (its certificate read
// apart), a save writes what was typed, the indicator follows the device's MQTT client, the
// Cloudlane preset and certificate files reach the device, a ThingsBoard session never clears
// the device's certificate with an empty box, and an offline save reaches the exported file.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { repoRoot, TEST_TIMEOUT_MS } from './lib/harness.mjs';
import { startCommsBench, TAB, waitIndicator } from './lib/comms.mjs';
import { choose, exportOffline, valueOf, waitStatus, waitValue } from './lib/pages.mjs';
import { chooseFile, isShown, textOf, typeInto, waitForText } from './lib/ui.mjs';

const limits = { timeout: TEST_TIMEOUT_MS };
const PASSWORD = 'mqtt-tab-31';
const CLOUDLANE_CA = fs.readFileSync(path.join(repoRoot, 'ui/src/model/cloudlaneCa.pem'), 'utf8');
const PEM = [
    '-----BEGIN CERTIFICATE-----',
    'MIIBszCCAVmgAwIBAgIUFakeCAForTheTestsOnly0123456789wCgYIKoZIzj0E',
    '-----END CERTIFICATE-----',
    '',
].join('\n');

let bench;
let files;

before(async () => {
    bench = await startCommsBench({ prefix: 'ostrel-e2e-mqtt-', password: PASSWORD });
    files = fs.mkdtempSync(path.join(bench.served.base, 'mqtt-files-'));
}, limits);

after(async () => {
    await bench?.stop();
}, limits);

// The login screen, hidden in the document, has its own #mqtt-format, #mqtt-user and #mqtt-pass.
const CARD = '#mqtt-fields-card';

const certificateOf = async (sim) => (await sim.config('mqtt_cert')).certificate;

/** Waits until the tab shows the device's module: its URI, then the certificate read apart. */
async function waitLoaded(page, uri, certificate) {
    await waitValue(page, '#mqtt-uri', uri);
    await waitValue(page, '#mqtt-cert', certificate);
}

test(
    'MQTT: loads the device module, saves what was typed, the indicator follows the client',
    limits,
    async () => {
        const sim = await bench.device();
        await sim.post('config/wifi', { wifi_sta: { ethernet: 1 } });
        await sim.post('config/mqtt', {
            mqtt: {
                iface: 0,
                format: 0,
                uri: 'mqtt://viejo.local:1883',
                user: 'planta',
                client_id: 'nodeq-planta',
                watchdog: 0,
                certificate: PEM,
            },
        });
        const page = await bench.openTab(sim, TAB.mqtt);
        await waitLoaded(page, 'mqtt://viejo.local:1883', PEM);
        assert.equal(await page.$eval('#mqtt-uri', (n) => n.disabled), true);
        await waitIndicator(page, 'mqtt', 'Desconectado', 'disconnected');

        // Through the modem, which is off: the device keeps trying.
        await choose(page, 'mqtt-iface', 2);
        await typeInto(page, '#mqtt-uri', 'mqtt://broker.planta:1883');
        await typeInto(page, `${CARD} #mqtt-pass`, 'clave-broker');
        await typeInto(page, '#mqtt-tele', 'planta/telemetria');
        await typeInto(page, '#mqtt-watchdog', '25');
        await page.click('#btn-save');
        await waitStatus(page, 'mqtt-status', 'Guardado');
        const { certificate, ...stored } = await sim.config('mqtt');
        assert.equal(certificate, undefined, 'the certificate is read apart');
        assert.deepEqual(stored, {
            iface: 2,
            format: 0,
            uri: 'mqtt://broker.planta:1883',
            client_id: 'nodeq-planta',
            user: 'planta',
            password: 'clave-broker',
            watchdog: 25,
            telemetry_topic: 'planta/telemetria',
            attribute_topic: '',
            rpc_topic: '',
        });
        assert.equal(await certificateOf(sim), PEM);
        await waitIndicator(page, 'mqtt', 'Conectando', 'connecting');

        // ThingsBoard on the Cloudlane broker over Ethernet, which is up.
        await choose(page, 'mqtt-iface', 1);
        await typeInto(page, '#mqtt-watchdog', '0');
        await page.select(`${CARD} #mqtt-format`, '2');
        assert.equal(await valueOf(page, '#mqtt-watchdog'), '10');
        assert.equal(await textOf(page, '#mqtt-user-label'), 'Access token');
        assert.equal(await isShown(page, '#mqtt-topics-fields'), false);
        assert.equal(await isShown(page, '#mqtt-pass-field'), false);
        await typeInto(page, `${CARD} #mqtt-user`, 'A1b2C3d4E5');
        await page.click('#btn-telemetry-plus');
        await page.click('#btn-save');
        await waitStatus(page, 'mqtt-status', 'Guardado');
        const tb = await sim.config('mqtt');
        assert.deepEqual(
            {
                format: tb.format,
                iface: tb.iface,
                uri: tb.uri,
                user: tb.user,
                client_id: tb.client_id,
                password: tb.password,
                watchdog: tb.watchdog,
                topics: [tb.telemetry_topic, tb.attribute_topic, tb.rpc_topic],
            },
            {
                format: 2,
                iface: 1,
                uri: await valueOf(page, '#mqtt-uri'),
                user: 'A1b2C3d4E5',
                client_id: 'A1b2C3d4E5',
                password: '',
                watchdog: 10,
                topics: [
                    'v1/devices/me/telemetry',
                    'v1/devices/me/attributes',
                    'v1/devices/me/rpc/request/+',
                ],
            },
        );
        assert.match(tb.uri, /^mqtts:\/\/[^/]+:8883$/);
        assert.equal(await certificateOf(sim), CLOUDLANE_CA);
        await waitIndicator(page, 'mqtt', 'Conectado', 'connected');
        await page.close();
    },
);

test('MQTT: "Cargar" takes a PEM file and refuses a binary or oversized one', limits, async () => {
    const sim = await bench.device();
    await sim.post('config/mqtt', { mqtt: { iface: 1, uri: 'mqtts://b:8883', certificate: '' } });
    const page = await bench.openTab(sim, TAB.mqtt);
    await waitLoaded(page, 'mqtts://b:8883', '');
    // The load has ended (the certificate read too), so nothing overwrites the file's text.
    await waitStatus(page, 'mqtt-status', 'Listo');

    const pem = path.join(files, 'ca.pem');
    fs.writeFileSync(pem, PEM);
    await chooseFile(page, '#btn-load-cert', pem);
    await waitValue(page, '#mqtt-cert', PEM);

    // A DER certificate (binary) and a text too large for the device: refused, box kept.
    const der = path.join(files, 'ca.cer');
    fs.writeFileSync(der, Buffer.from([0x30, 0x82, 0x05, 0x6b, 0x30, 0x82, 0x03, 0x53, 0xa0]));
    await chooseFile(page, '#btn-load-cert', der);
    await waitStatus(
        page,
        'mqtt-status',
        'El archivo no es un certificado en texto (PEM); no se cargó.',
    );
    const big = path.join(files, 'big.pem');
    fs.writeFileSync(big, PEM + 'A'.repeat(2000));
    await chooseFile(page, '#btn-load-cert', big);
    await waitStatus(
        page,
        'mqtt-status',
        /^El certificado ocupa \d+ bytes y el equipo admite hasta 1999; no se cargó\.$/,
    );
    assert.equal(await valueOf(page, '#mqtt-cert'), PEM);
    assert.equal(await certificateOf(sim), '', 'nothing was written');

    await page.click('#btn-save');
    await waitStatus(page, 'mqtt-status', 'Guardado');
    assert.equal(await certificateOf(sim), PEM);
    await page.close();
});

test(
    'MQTT: an empty certificate box clears the device’s certificate, except in a ThingsBoard session',
    limits,
    async () => {
        const sim = await bench.device([], { thingsboard: true });
        await sim.post('config/mqtt', {
            mqtt: {
                iface: 1,
                format: 2,
                uri: 'mqtts://tb.planta:8883',
                user: 'TOKEN-7',
                certificate: PEM,
            },
        });

        const viaTb = await bench.openTab(sim, TAB.mqtt, { via: 'thingsboard' });
        // The certificate comes through the ThingsBoard server too.
        await waitLoaded(viaTb, 'mqtts://tb.planta:8883', PEM);
        await typeInto(viaTb, '#mqtt-cert', '');
        await typeInto(viaTb, '#mqtt-watchdog', '45');
        await viaTb.click('#btn-save');
        await waitStatus(viaTb, 'mqtt-status', 'Guardado');
        assert.equal((await sim.config('mqtt')).watchdog, 45, 'the write went through');
        assert.equal(await certificateOf(sim), PEM, 'the device kept its certificate');
        // The re-read after the save shows it again.
        assert.equal(await valueOf(viaTb, '#mqtt-cert'), PEM);
        await viaTb.close();

        const viaTcp = await bench.openTab(sim, TAB.mqtt);
        await waitLoaded(viaTcp, 'mqtts://tb.planta:8883', PEM);
        await typeInto(viaTcp, '#mqtt-cert', '');
        await viaTcp.click('#btn-save');
        await waitStatus(viaTcp, 'mqtt-status', 'Guardado');
        assert.equal(await certificateOf(sim), '');
        await viaTcp.close();
    },
);

test('MQTT offline: the save marks the session and reaches the exported file', limits, async () => {
    const page = await bench.openOfflineTab(TAB.mqtt);
    await waitForText(page, '#mqtt-conn-text', 'Sin datos');
    await choose(page, 'mqtt-iface', 1);
    await typeInto(page, '#mqtt-uri', 'mqtt://campo:1883');
    await typeInto(page, '#mqtt-cert', PEM);
    await page.click('#btn-save');
    await waitStatus(page, 'mqtt-status', 'Guardado');
    assert.equal(await textOf(page, '#connText'), 'OFFLINE *');
    const file = await exportOffline(page, path.join(files, 'offline.json'));
    assert.equal(file.mqtt.iface, 1);
    assert.equal(file.mqtt.uri, 'mqtt://campo:1883');
    assert.equal(file.mqtt.certificate, PEM);
    await page.close();
});
