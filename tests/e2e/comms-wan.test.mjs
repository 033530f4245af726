// The WAN tabs (Módem, LoRa) against the NodeQ simulator: the module each kind of WAN module
// offers, a save equal to what was typed, and the indicators through the states the simulator
// plays for each WAN kind (cellular with its SIM, LoRa joining, no module, none reported).
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { TEST_TIMEOUT_MS } from './lib/harness.mjs';
import { startCommsBench, TAB, waitIndicator } from './lib/comms.mjs';
import { checked, choose, toggle, valueOf, waitStatus, waitValue } from './lib/pages.mjs';
import { textOf, typeInto } from './lib/ui.mjs';

const limits = { timeout: TEST_TIMEOUT_MS };
const PASSWORD = 'wan-tabs-12';
const DEVEUI = 'AC1F09FFFE0A1B2C'; // the simulated radio's
const CREDENTIALS = ['appeui', 'appkey', 'devaddr', 'nwkskey', 'appskey'];

let bench;

before(async () => {
    bench = await startCommsBench({ prefix: 'ostrel-e2e-wan-', password: PASSWORD });
}, limits);

after(async () => {
    await bench?.stop();
}, limits);

const disabled = (page, id) => page.$eval(`#${id}`, (n) => n.disabled);

test(
    'LoRa: a stored EU868 band shows US915, the save writes what was typed, the radio joins',
    limits,
    async () => {
        const sim = await bench.device(['--wan', 'lora']);
        await sim.post('config/lora', {
            lora: { on_at_startup: 0, band: 4, activation: 0, devaddr: '26011F3A', mask: 2 },
        });
        const page = await bench.openTab(sim, TAB.lora);
        await waitValue(page, '#lora-devaddr', '26011F3A');
        assert.equal(await valueOf(page, '#lora-band'), '5');
        assert.equal(await checked(page, 'lora-subband-2'), true);
        // The radio is off and was never on since boot: no DevEUI yet.
        await waitIndicator(page, 'lora', 'Apagado', 'disconnected');
        assert.equal(await page.$eval('#lora-deveui', (n) => n.placeholder), 'Detectando…');
        assert.equal(await textOf(page, '#lora-deveui-note'), 'disponible tras encender el módulo');

        await toggle(page, 'lora-startup');
        await choose(page, 'lora-band', 6);
        await toggle(page, 'lora-subband-2');
        await toggle(page, 'lora-subband-1');
        await toggle(page, 'lora-subband-8');
        await choose(page, 'lora-activation', 1);
        assert.equal(await disabled(page, 'lora-devaddr'), true);
        await typeInto(page, '#lora-appeui', '70B3D57ED0000001');
        await typeInto(page, '#lora-appkey', '00112233445566778899AABBCCDDEEFF');
        await choose(page, 'lora-dr', 2);
        await typeInto(page, '#lora-txpower', '14');
        await toggle(page, 'lora-confirm');
        await page.click('#btn-save');
        await waitStatus(page, 'lora-status', 'Guardado');
        assert.deepEqual(await sim.config('lora'), {
            on_at_startup: 1,
            band: 6,
            class: 0,
            activation: 1,
            datarate: 2,
            txpower: 14,
            adr: 0,
            confirm: 1,
            mask: 129,
            appeui: '70B3D57ED0000001',
            appkey: '00112233445566778899AABBCCDDEEFF',
            devaddr: '26011F3A',
            nwkskey: '',
            appskey: '',
        });
        // Switched on with its OTAA keys, the radio joins; its DevEUI comes with it.
        await waitIndicator(page, 'lora', 'Unido', 'connected');
        await waitValue(page, '#lora-deveui', DEVEUI);
        assert.equal(await textOf(page, '#lora-deveui-note'), '');

        // ABP without its session keys cannot join.
        await choose(page, 'lora-activation', 0);
        await typeInto(page, '#lora-devaddr', '');
        await page.click('#btn-save');
        await waitStatus(page, 'lora-status', 'Guardado');
        await waitIndicator(page, 'lora', 'Timeout al intentar hacer join', 'disconnected');
        await page.close();
    },
);

const STORED_LORA = {
    on_at_startup: 0,
    band: 4, // EU868, which the page does not offer
    class: 1,
    activation: 0,
    datarate: 3,
    txpower: 14,
    adr: 1,
    confirm: 1,
    mask: 129,
    appeui: '70B3D57ED0000001',
    appkey: '00112233445566778899AABBCCDDEEFF',
    devaddr: '26011F3A',
    nwkskey: '2B7E151628AED2A6ABF7158809CF4F3C',
    appskey: '3C4FCF098815F7ABA6D2AE2816157E2B',
};

test('LoRa on devices without a LoRa radio: shown and written back as stored', limits, async () => {
    const cases = [
        { options: ['--wan', 'bg96'], text: 'Módulo WAN no es LoRa', state: 'disconnected' },
        { options: ['--wan', 'none'], text: 'Sin módulo WAN', state: 'disconnected' },
        {
            options: ['--wan', 'lora', '--status-omit', 'info_modem'],
            text: 'Módulo WAN no disponible',
            state: 'connecting',
        },
    ];
    for (const c of cases) {
        const sim = await bench.device(c.options);
        await sim.post('config/lora', { lora: STORED_LORA });
        const page = await bench.openTab(sim, TAB.lora);
        await waitIndicator(page, 'lora', c.text, c.state);
        await waitValue(page, '#lora-devaddr', STORED_LORA.devaddr);
        if (c.state === 'disconnected') {
            // No radio: its settings are out of reach, the keys shown as the device keeps them.
            for (const id of CREDENTIALS) {
                assert.deepEqual(
                    [id, await disabled(page, `lora-${id}`), await valueOf(page, `#lora-${id}`)],
                    [id, true, STORED_LORA[id]],
                );
            }
            assert.equal(await disabled(page, 'lora-band'), true);
            assert.equal(await disabled(page, 'lora-startup'), false);
            // Switching the module on at start-up changes that and nothing else.
            await toggle(page, 'lora-startup');
            await page.click('#btn-save');
            await waitStatus(page, 'lora-status', 'Guardado');
            assert.deepEqual(await sim.config('lora'), { ...STORED_LORA, on_at_startup: 1 }, c.text);
        }
        await page.close();
    }
});

/** The band-list positions (bit numbers of `lte_bands`) of bands `numbers`. */
const LTE_BANDS = [
    1, 2, 3, 4, 5, 7, 8, 12, 13, 18, 19, 20, 25, 26, 27, 28, 31, 39, 66, 71, 72, 73, 85,
];
const bandMask = (numbers) =>
    numbers.reduce((mask, band) => mask + 2 ** LTE_BANDS.indexOf(band), 0);

const offeredNetworks = (page) =>
    page.$$eval('#modem-network option', (options) => options.map((o) => o.value));

test(
    'Módem opened while the module is being detected: the APN kept, written back as stored',
    limits,
    async () => {
        // Steps of 250 ms: some 10 s of "being detected" after boot, more than one refresh.
        const sim = await bench.device(['--wan', 'bg96', '--wan-detect-ticks', '40']);
        const stored = {
            use_data: 1,
            use_sms: 1,
            use_gps: 0,
            on_at_startup: 0,
            network: 2,
            pin: 0,
            apn: 'internet.planta',
            user: 'apn-user',
            password: 'apn-clave',
            lte_bands: bandMask([1, 3]),
            accept_connections: 1,
        };
        await sim.post('config/modem', { modem: stored });
        const page = await bench.openTab(sim, TAB.modem);
        await waitIndicator(page, 'modem', 'Detectando módulo WAN…', 'connecting');
        await waitValue(page, '#modem-apn', stored.apn);
        for (const id of ['modem-apn', 'modem-user', 'modem-pass', 'modem-data']) {
            assert.equal(await disabled(page, id), true, id);
        }
        assert.equal(await valueOf(page, '#modem-user'), stored.user);
        assert.equal(await valueOf(page, '#modem-pass'), stored.password);

        // Known at the next refresh: usable, with what the device holds.
        await page.waitForFunction(() => !document.querySelector('#modem-apn').disabled, {
            timeout: 30000,
        });
        assert.match(await textOf(page, '#modem-conn-text'), /^BG96 · /);
        for (const id of ['modem-apn', 'modem-user', 'modem-pass', 'modem-data']) {
            assert.equal(await disabled(page, id), false, id);
        }
        assert.equal(await valueOf(page, '#modem-apn'), stored.apn);
        await page.click('#btn-save');
        await waitStatus(page, 'modem-status', 'Guardado');
        assert.deepEqual(await sim.config('modem'), stored);
        await page.close();
    },
);

test(
    'Módem: a BG95-M3 offers its networks and bands, the save writes what was typed, the modem connects',
    limits,
    async () => {
        const sim = await bench.device(['--wan', 'bg95']);
        const page = await bench.openTab(sim, TAB.modem);
        await waitIndicator(page, 'modem', 'BG95-M3 · Apagado', 'disconnected');
        assert.deepEqual(await offeredNetworks(page), ['0', '1', '2']);

        await choose(page, 'modem-network', 2);
        assert.equal(await textOf(page, '#modem-bands-note'), 'LTE Cat M1 · 20 bandas admitidas');
        for (const band of [7, 39, 71]) {
            assert.equal(await disabled(page, `modem-band-${band}`), true, `B${band}`);
            assert.equal(
                await page.$eval(`label[for="modem-band-${band}"]`, (n) => n.hidden),
                true,
                `B${band} hidden`,
            );
        }
        await page.click('#btn-bands-all');
        await toggle(page, 'modem-band-3');
        await toggle(page, 'modem-data');
        await typeInto(page, '#modem-apn', 'internet.planta');
        await typeInto(page, '#modem-user', 'apn-user');
        await typeInto(page, '#modem-pass', 'apn-clave');
        await toggle(page, 'modem-pin-check');
        await typeInto(page, '#modem-pin', '4321');
        await page.click('#btn-save');
        await waitStatus(page, 'modem-status', 'Guardado');
        const supported = LTE_BANDS.filter((b) => ![7, 39, 71, 3].includes(b));
        assert.deepEqual(await sim.config('modem'), {
            use_data: 1,
            use_sms: 0,
            use_gps: 0,
            on_at_startup: 0,
            network: 2,
            pin: 4321,
            apn: 'internet.planta',
            user: 'apn-user',
            password: 'apn-clave',
            lte_bands: bandMask(supported),
            accept_connections: 0,
        });
        await waitIndicator(page, 'modem', 'BG95-M3 · Conectado', 'connected');
        await page.close();
    },
);

test(
    'Módem: the indicator for each WAN kind and SIM state the device can be in',
    limits,
    async () => {
        const modemOn = { modem: { on_at_startup: 1 } };
        const cases = [
            {
                options: ['--wan', 'bg95', '--sim-card', 'pin'],
                text: 'BG95-M3 · Esperando PIN',
                state: 'disconnected',
                usable: true,
            },
            {
                options: ['--wan', 'eg91'],
                text: 'EG91 · Registrado',
                state: 'connecting',
                usable: true,
                networks: ['0', '3', '4'],
            },
            {
                options: ['--wan', 'eg915u', '--wan-no-status'],
                text: 'EG915U · Reconectando…',
                state: 'connecting',
                usable: true,
                networks: ['0', '4'],
            },
            {
                options: ['--wan', 'none'],
                text: 'Sin módulo WAN',
                state: 'disconnected',
                usable: false,
            },
            {
                options: ['--wan', 'lora'],
                text: 'Módulo instalado no es módem celular',
                state: 'disconnected',
                usable: false,
            },
            {
                options: ['--wan', 'bg96', '--status-omit', 'info_modem'],
                text: 'Módulo WAN no disponible',
                state: 'connecting',
                usable: false,
            },
        ];
        for (const c of cases) {
            const sim = await bench.device(c.options);
            await sim.post('config/modem', modemOn);
            const page = await bench.openTab(sim, TAB.modem);
            await waitIndicator(page, 'modem', c.text, c.state);
            assert.equal(
                await disabled(page, 'modem-data'),
                !c.usable,
                `${c.text}: "Utilizar datos"`,
            );
            assert.equal(await disabled(page, 'modem-startup'), false);
            if (c.networks) assert.deepEqual(await offeredNetworks(page), c.networks, c.text);
            await page.close();
        }
    },
);
