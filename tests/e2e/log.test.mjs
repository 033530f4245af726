// The Log, Clonar eventos, Crash log and Debug pages in serve mode against the NodeQ simulator:
// what the pages show and the files they write are compared with what the device itself
// reports; a range exported from one device and cloned into another must arrive unchanged,
// over TCP/IP and over an MQTT broker alike.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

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
    assert.equal(path.basename(await saveAs(page, file)), `rtu-log_${first}-${last}.csv`);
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

/** Clones `file` into `target` through the clone page of a new page; closes it. */
async function cloneInto(target, file, count) {
    const page = await suite.served.newPage();
    await loginTcp(page, target.host, PASSWORD);
    await openPage(page, 'maintenance', MAINTENANCE.clone);
    await page.waitForSelector('#btn-clone-browse');
    await chooseFile(page, '#btn-clone-browse', file);
    await waitForText(page, '#clone-status', `${count} registro(s) listos para importar.`);
    await page.click('#btn-clone-import');
    await waitForDialog(page, 'Clonar eventos');
    await clickDialogButton(page, 'Continuar');
    await waitForText(page, '#clone-status', `Importado (${count} registro(s)).`, 30000);
    await page.close();
}

// Names a spreadsheet must keep whole: separators, quotes, line breaks, non-ASCII.
const AWKWARD_NAMES = [
    'a;b',
    'say "hi"',
    '"',
    ';',
    'línea\nnueva',
    'cr\r\nlf',
    'ñandú°€',
    'plain_name',
];

test(
    'names with separators, quotes, line breaks and non-ASCII survive export and clone exactly',
    limits,
    async () => {
        const source = await device(STILL);
        const target = await device(STILL);
        await source.post('log/import', {
            reset: true,
            entries: AWKWARD_NAMES.map((name, i) => ({
                name,
                var_type: [0x41, 0x00, 0x10, 0x20, 0x30][i % 5],
                parameter: [0x41a40000, 0xfffd, 65535, 0x80000000, 4294967295][i % 5],
                time: 1772359200 + i * 60,
            })),
        });
        const n = AWKWARD_NAMES.length;
        const page = await suite.served.newPage();
        await loginTcp(page, source.host, PASSWORD);
        await openPage(page, 'log');
        await waitForText(page, '#log-total', String(n));
        const file = fileIn('awkward.csv');
        const text = await exportRange(page, 1, n, file);
        await page.close();
        const expected = await deviceEntries(source, 0, n);
        assert.deepEqual(
            expected.map((e) => e.name),
            AWKWARD_NAMES,
        );
        const quoted = (t) => (/[;"\r\n]/.test(t) ? `"${t.replaceAll('"', '""')}"` : t);
        assert.equal(
            text,
            [
                HEADER,
                ...expected.map((e) =>
                    [e.index + 1, quoted(e.name), e.value, e.time, e.var_type, e.unix_time].join(
                        ';',
                    ),
                ),
            ].join('\n'),
        );

        await cloneInto(target, file, n);
        const cloned = await deviceEntries(target, 0, n);
        const kept = (e) => ({
            name: e.name,
            value: e.value,
            var_type: e.var_type,
            unix_time: e.unix_time,
        });
        assert.deepEqual(cloned.map(kept), expected.map(kept));

        // The same kind of file after a spreadsheet saved it again (every text quoted, dates
        // and numbers in its own way) clones the same names.
        const spreadsheet = fileURLToPath(
            new URL('fixtures/log-saved-by-libreoffice-calc.csv', import.meta.url),
        );
        await cloneInto(target, spreadsheet, 6);
        const fromSpreadsheet = await deviceEntries(target, 0, 6);
        assert.deepEqual(
            fromSpreadsheet.map((e) => [e.name, e.value, e.var_type, e.unix_time]),
            [
                ['a;b', '20.5', 65, 1772359200],
                ['say "hi"', '-3', 0, 1772359260],
                ['línea\nnueva', '65535', 16, 1772359320],
                ['ñandú°€', '-2147483648', 32, 1772359380],
                ['"', '4294967295', 48, 1772359440],
                ['caudal_entrada_01', '-123456.7', 65, 1772359500],
            ],
        );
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
    assert.equal(path.basename(await saveAs(page, file)), 'rtu-log.csv');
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
    assert.equal(path.basename(await saveAs(page, file)), 'rtu-crash-log.json');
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

/** Every line the console shows under its filter (the page draws only those in view). */
const consoleText = (page) => page.$eval('#debug-console', (n) => n.consoleText());

async function waitForConsole(page, pattern) {
    await waitFor(async () => pattern.test(await consoleText(page)), `the console to show ${pattern}`);
}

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
        // The pause and stop signs are drawn (the characters have no font here).
        for (const id of ['#debug-pause', '#debug-stop']) {
            const size = await page.$eval(`${id} svg`, (g) => {
                const b = g.getBoundingClientRect();
                return [b.width, b.height];
            });
            assert.ok(size[0] >= 6 && size[1] >= 6, `${id}: sign of ${size}`);
        }
        await storeAutoStop(page, 300);
        await page.click('#debug-play');
        await waitForText(page, '#debug-conn-state', 'Conectado');
        await waitForText(page, '#debug-countdown', /^Auto-stop en (300|299|298)s$/);

        // Switching the Log category off reaches the device: its log lines stop, the
        // device's own note of the command shows in the console.
        await page.click('input[data-tag="log"]');
        await waitForConsole(page, /Comando aplicado: -log#/);
        await sim.post('log/resend', { count: 3 });
        await page.click('input[data-tag="log"]');
        await waitForConsole(page, /Comando aplicado: \+log#/);
        await sim.post('log/resend', { count: 4 });
        await waitForConsole(page, /4 registros marcados como pendientes/);
        assert.doesNotMatch(await consoleText(page), /3 registros marcados como pendientes/);
        const written = (await sim.get('debug/log/0')).text;
        assert.match(written, /Comando aplicado: -log#/);
        assert.doesNotMatch(written, /3 registros marcados/);

        // The filter shows only the lines holding its text, colour codes aside.
        await typeInto(page, '#debug-filter-text', 'Comando aplicado');
        await waitFor(async () => {
            const lines = (await consoleText(page)).split('\n').filter((l) => l !== '');
            return lines.length === 2 && lines.every((l) => l.includes('Comando aplicado'));
        }, 'the filter to leave the two command lines');
        await typeInto(page, '#debug-filter-text', '');

        // Paused, nothing new is shown; resumed, what the device wrote meanwhile follows.
        await page.click('#debug-pause');
        await waitForText(page, '#debug-conn-state', 'Pausado');
        await sim.post('log/resend', { count: 5 });
        await new Promise((resolve) => setTimeout(resolve, 2000));
        assert.doesNotMatch(await consoleText(page), /5 registros marcados/);
        await page.click('#debug-play');
        await waitForText(page, '#debug-conn-state', 'Conectado');
        await waitForConsole(page, /5 registros marcados como pendientes/);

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

/** The console's drawn rows with their text and place, those in view marked. */
function drawnRows(page) {
    return page.$eval('#debug-console', (c) => {
        const box = c.getBoundingClientRect();
        return [...c.querySelectorAll('.debug-console-rows > div')].map((r) => {
            const b = r.getBoundingClientRect();
            return {
                text: r.textContent,
                x: b.left,
                y: b.top + b.height / 2,
                inView: b.top >= box.top && b.bottom <= box.bottom,
                // Inside the console, right of any line's text (its scroll bar aside).
                lineEnd: box.right - 30,
            };
        });
    });
}

test(
    'a full debug console draws only the lines near its view, scrolls to any line and copies across lines',
    limits,
    async () => {
        // A read carries at most 4 KB (about 175 lines): 5000 lines within about 30 reads.
        const sim = await device(['--debug-chatter', '200', '--tick-ms', '700', '--debug-buffer', '1048576']);
        const page = await suite.served.newPage();
        await loginTcp(page, sim.host, PASSWORD);
        await openPage(page, 'maintenance', MAINTENANCE.debug);
        await waitForText(page, '#debug-conn-state', 'Detenido');
        await storeAutoStop(page, 300);
        await page.click('#debug-play');
        await waitForText(page, '#debug-conn-state', 'Conectado');
        const held = async () => (await consoleText(page)).split('\n').length - 1;
        await waitFor(async () => (await held()) === 5000, 'the console to hold 5000 lines', 90000);

        // Following the end: the last line held is the last drawn, and the page holds only the
        // lines around the view.
        let rows = await drawnRows(page);
        assert.ok(rows.length > 10 && rows.length < 100, `${rows.length} rows drawn`);
        const inView = rows.filter((r) => r.inView);
        assert.ok(inView.length >= 20, `${inView.length} lines in view`);
        const tail = (await consoleText(page)).split('\n').slice(-1 - rows.length, -1);
        assert.deepEqual(
            rows.map((r) => r.text),
            tail,
        );

        // Without auto-scroll, the oldest line is one scroll away, and what is in view stays
        // in view while reads drop lines from the front.
        await page.click('#debug-autoscroll');
        await page.$eval('#debug-console', (c) => {
            c.scrollTop = 0;
        });
        await waitFor(async () => {
            const first = (await drawnRows(page))[0];
            return first !== undefined && first.text === (await consoleText(page)).split('\n')[0];
        }, 'the oldest held line to be drawn at the top');
        await page.$eval('#debug-console', (c) => {
            c.scrollTop = c.scrollHeight * 0.8;
        });
        await waitFor(async () => (await drawnRows(page)).some((r) => r.inView), 'lines in view');
        rows = (await drawnRows(page)).filter((r) => r.inView);
        const [a, , c] = rows.slice(3, 6);
        // A user's drag from the start of one line to the end of the line two below.
        await page.mouse.move(a.x + 1, a.y);
        await page.mouse.down();
        await page.mouse.move(c.lineEnd, c.y, { steps: 4 });
        await page.mouse.up();
        const selection = () => page.evaluate(() => window.getSelection().toString());
        const expected = rows.slice(3, 6).map((r) => r.text).join('\n');
        assert.equal((await selection()).replace(/\n$/, ''), expected);
        // Three reads, each dropping as many lines from the front as it adds.
        const before = await consoleText(page);
        await new Promise((resolve) => setTimeout(resolve, 3 * 700));
        assert.notEqual(await consoleText(page), before);
        assert.equal(await held(), 5000);
        assert.equal((await selection()).replace(/\n$/, ''), expected);
        assert.deepEqual(
            (await drawnRows(page)).filter((r) => r.inView).map((r) => r.text),
            rows.map((r) => r.text),
        );
        await page.click('#debug-stop');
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
