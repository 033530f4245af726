// The Log, Clonar eventos, Crash log and Debug pages in serve mode against the NodeQ simulator:
// what the pages show and the files they write are compared with what the device itself
// reports; a range exported from one device and cloned into another must arrive unchanged,
// over TCP/IP and over an MQTT broker alike.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { startBroker } from './lib/broker.mjs';
import { TEST_TIMEOUT_MS, waitFor } from './lib/harness.mjs';
import { openPage, saveAs } from './lib/pages.mjs';
import { servedSuite } from './lib/suite.mjs';
import { startSim } from './lib/sim.mjs';
import {
    chooseFile,
    clickDialogButton,
    loginMqtt,
    loginTcp,
    textOf,
    typeInto,
    waitForDialog,
    waitForText,
} from './lib/ui.mjs';

const limits = { timeout: TEST_TIMEOUT_MS };
const PASSWORD = 'registro-48';
const TOPIC = 'planta/nodeq-log/rpc';
const HEADER = 'N;Variable;Valor;Fecha y hora;VarType;UnixTime';
// The simulator's own log samples would move entries while a test compares them: one step
// of ten minutes keeps its log still for the length of a test.
const STILL = ['--tick-ms', '600000'];
const MAINTENANCE = { debug: 0, clone: 2, crash: 3 };

const suite = servedSuite('ostrel-e2e-log-', PASSWORD);

async function device(options) {
    const sim = await startSim(PASSWORD, options);
    suite.keep(sim);
    await sim.login(PASSWORD);
    return sim;
}

/** Entries from…from+count−1 as the device reports them, read 100 at a time. */
async function deviceEntries(sim, from, count) {
    const entries = [];
    while (entries.length < count) {
        const n = Math.min(100, count - entries.length);
        const chunk = (await sim.get(`log/${from + entries.length}/${n}`)).entries;
        assert.ok(chunk.length > 0, 'the device answered a range with no entries');
        entries.push(...chunk);
    }
    return entries;
}

/** The file's line for one entry, as the device reports it. */
function csvLine(e) {
    return [e.index + 1, e.name, e.value, e.time, e.var_type, e.unix_time].join(';');
}

function fileIn(name) {
    return path.join(suite.served.base, name);
}

async function waitForFile(file) {
    await waitFor(() => fs.existsSync(file) && fs.statSync(file).size > 0, `${file} to be written`);
    return fs.readFileSync(file, 'utf8');
}

/** The N° column of the Log table, top to bottom. */
function shownNumbers(page) {
    return page.$$eval('#log-rows tr', (rows) =>
        rows.map((r) => Number(r.querySelector('td')?.textContent)),
    );
}

function descending(from, to) {
    const out = [];
    for (let n = from; n >= to; n--) out.push(n);
    return out;
}

/** Exports entries `first`…`last` (1-based) of the Log page into `file`; the file's text. */
async function exportRange(page, first, last, file) {
    await typeInto(page, '#log-from', String(first));
    await typeInto(page, '#log-to', String(last));
    await page.click('#btn-download-range');
    assert.equal(await saveAs(page, file), `rtu-log_${first}-${last}.csv`);
    return waitForFile(file);
}

test(
    'a range exported from one device and cloned into another arrives unchanged',
    limits,
    async () => {
        const source = await device(['--log-entries', '400', ...STILL]);
        const target = await device(STILL);
        const page = await suite.served.newPage();
        await loginTcp(page, source.host, PASSWORD);
        await openPage(page, 'log');
        await waitForText(page, '#log-total', '400');
        await waitForText(page, '#log-total-pages', '4');
        assert.deepEqual(await shownNumbers(page), descending(400, 301));

        const file = fileIn('range.csv');
        const text = await exportRange(page, 101, 350, file);
        const expected = await deviceEntries(source, 100, 250);
        assert.equal(text, [HEADER, ...expected.map(csvLine)].join('\n'));
        assert.deepEqual(
            new Set(expected.map((e) => e.var_type & 0x70)),
            new Set([0x00, 0x10, 0x20, 0x30, 0x40]),
            'the range holds every value type',
        );
        await page.close();

        const other = await suite.served.newPage();
        await loginTcp(other, target.host, PASSWORD);
        await openPage(other, 'maintenance', MAINTENANCE.clone);
        await other.waitForSelector('#btn-clone-browse');
        await chooseFile(other, '#btn-clone-browse', file);
        await waitForText(other, '#clone-status', '250 registro(s) listos para importar.');
        const before = (await target.get('log/status')).total_count;
        await other.click('#btn-clone-import');
        const dialog = await waitForDialog(other, 'Clonar eventos');
        assert.match(dialog.text, new RegExp(`log actual del equipo \\(${before} registro`));
        await clickDialogButton(other, 'Continuar');
        await waitForText(other, '#clone-status', 'Importado (250 registro(s)).', 30000);

        assert.equal((await target.get('log/status')).total_count, 250);
        const cloned = await deviceEntries(target, 0, 250);
        const kept = (e) => ({
            name: e.name,
            value: e.value,
            time: e.time,
            var_type: e.var_type,
            unix_time: e.unix_time,
        });
        assert.deepEqual(cloned.map(kept), expected.map(kept));
        await other.close();
    },
);

test('the whole log of 10 000 entries is paged and exported', limits, async () => {
    const sim = await device(['--log-entries', '10000', ...STILL]);
    const page = await suite.served.newPage();
    await loginTcp(page, sim.host, PASSWORD);
    await openPage(page, 'log');
    await waitForText(page, '#log-total', '10000');
    await waitForText(page, '#log-total-pages', '100');
    await waitForText(page, '#log-pending', '12');

    // A typed page is taken on Enter; the last page holds the oldest hundred.
    await typeInto(page, '#log-page-input', '100');
    await page.keyboard.press('Enter');
    await waitFor(
        async () => (await shownNumbers(page))[0] === 100,
        'the last page to be shown',
    );
    assert.deepEqual(await shownNumbers(page), descending(100, 1));
    assert.equal(await page.$eval('#log-next', (b) => b.disabled), true);
    await page.click('#log-prev');
    await waitFor(async () => (await shownNumbers(page))[0] === 200, 'page 99 to be shown');

    const file = fileIn('rtu-log.csv');
    await page.click('#btn-download-all');
    assert.equal(await saveAs(page, file), 'rtu-log.csv');
    const text = await waitForFile(file);
    const expected = await deviceEntries(sim, 0, 10000);
    assert.equal(text, [HEADER, ...expected.map(csvLine)].join('\n'));
    await page.close();
});

test('the crash log pages by 20 and exports every record', limits, async () => {
    const sim = await device(['--crash-log', 'many']);
    const page = await suite.served.newPage();
    await loginTcp(page, sim.host, PASSWORD);
    await openPage(page, 'maintenance', MAINTENANCE.crash);
    await waitForText(page, '#crash-total-label', '45 registro(s)');
    await waitForText(page, '#crash-page-label', 'Página 1 de 3');
    const sequences = () =>
        page.$$eval('#crash-rows tr', (rows) =>
            rows.map((r) => Number(r.querySelector('td')?.textContent)),
        );
    assert.deepEqual(await sequences(), descending(45, 26));
    await page.click('#crash-next');
    await waitForText(page, '#crash-page-label', 'Página 2 de 3');
    await page.click('#crash-next');
    await waitForText(page, '#crash-page-label', 'Página 3 de 3');
    assert.deepEqual(await sequences(), descending(5, 1));
    assert.equal(await page.$eval('#crash-next', (b) => b.disabled), true);

    const file = fileIn('rtu-crash-log.json');
    await page.click('#btn-download-crash');
    assert.equal(await saveAs(page, file), 'rtu-crash-log.json');
    const exported = JSON.parse(await waitForFile(file));
    const status = await sim.get('crashlog/status');
    const records = [];
    for (let from = 0; from < 45; from += 20) {
        records.push(...(await sim.get(`crashlog/${from}/20`)).entries);
    }
    assert.equal(exported.boot_count, status.boot_count);
    assert.equal(exported.total_count, 45);
    assert.deepEqual(exported.entries, records);
    assert.ok(Math.abs(Date.parse(exported.exported_at) - Date.now()) < 60000);
    await page.close();
});

async function storeAutoStop(page, seconds) {
    await typeInto(page, '#debug-timeout', String(seconds));
    await page.click('.debug-timeout button');
    await waitForText(page, '#debug-status', 'Timeout guardado');
}

test(
    'the debug console follows the device: categories, filter, pause and auto-stop',
    limits,
    async () => {
        const sim = await device([]);
        const page = await suite.served.newPage();
        await loginTcp(page, sim.host, PASSWORD);
        await openPage(page, 'maintenance', MAINTENANCE.debug);
        await waitForText(page, '#debug-conn-state', 'Detenido');
        // The auto-stop counts from every start (30 s unless stored): long enough for the
        // checks below however slow the machine.
        await storeAutoStop(page, 300);
        await page.click('#debug-play');
        await waitForText(page, '#debug-conn-state', 'Conectado');
        await waitForText(page, '#debug-countdown', /^Auto-stop en (300|299|298)s$/);
        const consoleText = () => page.$eval('#debug-console', (n) => n.textContent);

        // Switching the Log category off reaches the device: its log lines stop, the
        // device's own note of the command shows in the console.
        await page.click('input[data-tag="log"]');
        await waitForText(page, '#debug-console', /Comando aplicado: -log#/);
        await sim.post('log/resend', { count: 3 });
        await page.click('input[data-tag="log"]');
        await waitForText(page, '#debug-console', /Comando aplicado: \+log#/);
        await sim.post('log/resend', { count: 4 });
        await waitForText(page, '#debug-console', /4 registros marcados como pendientes/);
        assert.doesNotMatch(await consoleText(), /3 registros marcados como pendientes/);
        const written = (await sim.get('debug/log/0')).text;
        assert.match(written, /Comando aplicado: -log#/);
        assert.doesNotMatch(written, /3 registros marcados/);

        // The filter shows only the lines holding its text, colour codes aside.
        await typeInto(page, '#debug-filter-text', 'Comando aplicado');
        await waitFor(async () => {
            const lines = (await consoleText()).split('\n').filter((l) => l !== '');
            return lines.length === 2 && lines.every((l) => l.includes('Comando aplicado'));
        }, 'the filter to leave the two command lines');
        await typeInto(page, '#debug-filter-text', '');

        // Paused, nothing new is shown; resumed, what the device wrote meanwhile follows.
        await page.click('#debug-pause');
        await waitForText(page, '#debug-conn-state', 'Pausado');
        await sim.post('log/resend', { count: 5 });
        await new Promise((resolve) => setTimeout(resolve, 2000));
        assert.doesNotMatch(await consoleText(), /5 registros marcados/);
        await page.click('#debug-play');
        await waitForText(page, '#debug-conn-state', 'Conectado');
        await waitForText(page, '#debug-console', /5 registros marcados como pendientes/);

        // The auto-stop (at least 5 s) counts down from the next start and stops the console.
        await page.click('#debug-stop');
        await waitForText(page, '#debug-conn-state', 'Detenido');
        await storeAutoStop(page, 5);
        await page.click('#debug-play');
        await waitForText(page, '#debug-countdown', /^Auto-stop en [45]s$/);
        await waitForText(page, '#debug-conn-state', 'Detenido', 15000);
        assert.equal(await textOf(page, '#debug-countdown'), '');
        await page.close();
    },
);

test('over an MQTT broker the Log page pages and exports the same entries', limits, async () => {
    const broker = await startBroker();
    suite.keep(broker);
    const sim = await device([
        '--mqtt-broker',
        `127.0.0.1:${broker.port}`,
        '--mqtt-topic',
        TOPIC,
        '--log-entries',
        '250',
        ...STILL,
    ]);
    await sim.proc.waitForOutput('stdout', /^nodeq-sim: MQTT device on topic /m);
    const page = await suite.served.newPage();
    await loginMqtt(page, { port: broker.port, topic: TOPIC, password: PASSWORD });
    await openPage(page, 'log');
    await waitForText(page, '#log-total', '250');
    await waitForText(page, '#log-total-pages', '3');
    await page.click('#log-next');
    await page.click('#log-next');
    await waitFor(async () => (await shownNumbers(page))[0] === 50, 'page 3 to be shown');
    assert.deepEqual(await shownNumbers(page), descending(50, 1));

    const text = await exportRange(page, 1, 250, fileIn('mqtt-range.csv'));
    const expected = await deviceEntries(sim, 0, 250);
    assert.equal(text, [HEADER, ...expected.map(csvLine)].join('\n'));
    await page.close();
});
