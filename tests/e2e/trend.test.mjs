// Trend charts in serve mode against the NodeQ simulator: the variable viewer's chart follows
// the device's variable (its last value is the viewer's number, a counter reset is a vertical
// step), and the Log page's chart of a 10 000-entry log, filtered to one variable and a date
// range, shows exactly the device's entries in that range, as "Exportar selección" writes them.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { TEST_TIMEOUT_MS, waitFor } from './lib/harness.mjs';
import { openPage, saveAs } from './lib/pages.mjs';
import { compileWithCli } from './lib/script.mjs';
import { servedSuite } from './lib/suite.mjs';
import {
    clickDialogButton,
    loginTcp,
    setInputValue,
    textOf,
    waitForDialog,
    waitForText,
} from './lib/ui.mjs';

const limits = { timeout: TEST_TIMEOUT_MS * 2 };
const PASSWORD = 'tendencia-32';
const HEADER = 'N;Variable;Valor;Fecha y hora;VarType;UnixTime';
// A still log: the simulator's own samples would add entries while the test compares.
const STILL = ['--tick-ms', '600000'];

const suite = servedSuite('ostrel-e2e-trend-', PASSWORD);

const series = (page, selector) =>
    page.$eval(selector, (chart) => chart.trendSeries);

test('the viewer chart follows the variable and draws a counter reset as a step', limits, async () => {
    const sim = await suite.device(STILL);
    const source = 'telemetry int counter;\ntask { delay(1000); }';
    const compiled = compileWithCli(source);
    assert.equal(compiled.success, true);
    // Stopped, so that only the test moves the counter.
    await sim.post('config/script', { script: { run: 0, ...compiled.fields } });
    const counter = compiled.variables.find((v) => v.name === 'counter');
    const write = (value) =>
        sim.post('debug/variable', { address: counter.address, varType: 0, value, bit: null });
    await write(1);

    const page = await suite.served.newPage();
    await loginTcp(page, sim.host, PASSWORD);
    await openPage(page, 'script');
    await waitForText(page, '#sc-status', '✓ Script recuperado del dispositivo', 30000);
    await page.click('#btn-viewer-choose');
    await waitForDialog(page, 'Selección de variables a visualizar');
    await page.click('#sc-viewer-chooser .sc-var-row[data-name="counter"]');
    await clickDialogButton(page, 'Cerrar');
    const cell = '#sc-viewer-body tr[data-name="counter"] .sc-viewer-dec';
    await waitForText(page, cell, '1');
    await page.click('#btn-viewer-trend');
    await waitForDialog(page, 'Tendencia');
    const chart = '#sc-viewer-trend .trend-chart';
    await page.waitForSelector(`${chart} canvas`, { timeout: 15000 });

    // The counter counts up, then resets; each value held for a few readings (one a second).
    for (const value of [2, 3, 0]) {
        await write(value);
        await waitForText(page, cell, String(value));
        await new Promise((resolve) => setTimeout(resolve, 2200));
    }
    const [drawn] = await series(page, chart);
    assert.equal(drawn.name, 'counter');
    assert.equal(drawn.step, true, 'an int is drawn as steps');
    const values = drawn.points.map(([, v]) => v);
    assert.ok(values.every((v) => typeof v === 'number'), 'no failed reading');
    // The values in the order read, each change from one reading to the next: 3 then 0 with
    // nothing between them, which a step series draws as a vertical line.
    const changes = values.filter((v, i) => i === 0 || v !== values[i - 1]);
    assert.deepEqual(changes, [1, 2, 3, 0]);
    const reset = values.findIndex((v, i) => i > 0 && v === 0 && values[i - 1] === 3);
    assert.ok(reset > 0, 'the reset follows a reading of 3 directly');
    const times = drawn.points.map(([t]) => t);
    assert.deepEqual(times, [...times].sort((a, b) => a - b));

    // The chart's last value is the viewer's number.
    await write(17);
    await waitForText(page, cell, '17');
    await waitFor(async () => {
        const [now] = await series(page, chart);
        return now.points.at(-1)?.[1] === Number(await textOf(page, cell));
    }, "the chart's last value to be the viewer's");

    // Paused, the chart keeps what it drew while the readings go on.
    await page.click(`${chart} .trend-pause`);
    assert.equal(await textOf(page, `${chart} .trend-pause`), 'Reanudar');
    await clickDialogButton(page, 'Cerrar');
    await page.close();
});

/** Every entry of the device's log, read 100 at a time through its own API. */
async function deviceLog(sim, total) {
    const entries = [];
    while (entries.length < total) {
        const chunk = (await sim.get(`log/${entries.length}/${Math.min(100, total - entries.length)}`))
            .entries;
        assert.ok(chunk.length > 0);
        entries.push(...chunk);
    }
    return entries;
}

/** "YYYY-MM-DDTHH:MM:SS" of unix seconds in the device's local time. */
function localInput(seconds, hours) {
    return new Date((seconds + hours * 3600) * 1000).toISOString().slice(0, 19);
}

test('the Log chart of 10 000 entries, one variable in a date range, and its export', limits, async () => {
    const sim = await suite.device(['--log-entries', '10000', ...STILL]);
    const all = await deviceLog(sim, 10000);
    const ntp = await sim.get('config/ntp');
    const hours = (ntp.ntp ?? ntp).timezone ?? 0;
    const name = 'caudal';
    const own = all.filter((e) => e.name === name);
    assert.ok(own.length > 500);
    const from = own[Math.floor(own.length / 4)].unix_time;
    const to = own[Math.floor((own.length * 3) / 4)].unix_time;
    const expected = all.filter((e) => e.name === name && e.unix_time >= from && e.unix_time <= to);

    const page = await suite.served.newPage();
    await loginTcp(page, sim.host, PASSWORD);
    await openPage(page, 'log');
    await waitForText(page, '#log-total', '10000');
    await page.click('#btn-log-chart');
    // The whole log is read once, with its progress, then the variables are offered.
    await waitFor(
        async () => (await page.$$eval('#log-chart-vars option', (o) => o.length)) > 0,
        'the logged variables to be offered',
        60000,
    );
    const offered = await page.$$eval('#log-chart-vars option', (o) => o.map((x) => x.value));
    assert.deepEqual(offered, [...new Set(all.map((e) => e.name))].sort((a, b) => a.localeCompare(b)));
    await page.$eval(
        '#log-chart-vars',
        (select, wanted) => {
            for (const option of select.options) option.selected = option.value === wanted;
            select.dispatchEvent(new Event('change', { bubbles: true }));
        },
        name,
    );
    await setInputValue(page, '#log-date-from', localInput(from, hours));
    await setInputValue(page, '#log-date-to', localInput(to, hours));
    await waitForText(page, '#log-chart-count', `${expected.length} registros`);
    // The chart draws once in sight: scrolled to, as a user does.
    await page.$eval('#log-chart', (n) => n.scrollIntoView());
    await page.waitForSelector('#log-chart canvas', { timeout: 15000 });
    const [drawn] = await series(page, '#log-chart');
    assert.equal(drawn.name, name);
    assert.equal(drawn.step, false, 'a float is drawn as a line');
    assert.deepEqual(
        drawn.points,
        expected.map((e) => [e.unix_time * 1000, Number(e.value)]),
    );

    // "Exportar selección" writes exactly those entries in the log file's format.
    const file = path.join(suite.served.base, 'seleccion.csv');
    await page.click('#btn-log-export-selection');
    await saveAs(page, file);
    await waitFor(() => fs.existsSync(file) && fs.statSync(file).size > 0, 'the file to be written');
    const line = (e) => [e.index + 1, e.name, e.value, e.time, e.var_type, e.unix_time].join(';');
    assert.equal(fs.readFileSync(file, 'utf8'), [HEADER, ...expected.map(line)].join('\n'));

    // The table filtered by the same selection: its newest hundred, newest first.
    await page.click('#log-filter-table');
    const newest = expected.slice(-100).reverse().map((e) => e.index + 1);
    await waitFor(
        async () =>
            JSON.stringify(
                await page.$$eval('#log-rows tr', (rows) =>
                    rows.map((r) => Number(r.querySelector('td')?.textContent)),
                ),
            ) === JSON.stringify(newest),
        'the table to show the selection',
    );
    assert.equal(
        await textOf(page, '#log-total-pages'),
        String(Math.max(1, Math.ceil(expected.length / 100))),
    );

    // The table unfiltered again shows the newest page of the whole log.
    await page.click('#log-filter-table');
    await waitFor(
        async () => (await page.$eval('#log-rows tr td', (td) => td.textContent)) === '10000',
        'the whole table back',
    );
    // A second chart reads no range again: closing and opening the view reads only the status.
    const calls = [];
    page.on('console', (m) => {
        const call = /\[api\] ▶ (\S+)/.exec(m.text());
        if (call) calls.push(call[1]);
    });
    await page.click('#btn-log-chart');
    await page.click('#btn-log-chart');
    await waitFor(() => calls.includes('rtu_log_status'), 'the log status to be read');
    await waitForText(page, '#log-chart-status', '');
    await waitForText(page, '#log-chart-count', `${expected.length} registros`);
    assert.deepEqual(calls.filter((c) => c === 'rtu_get_log'), []);
    await page.close();
});
