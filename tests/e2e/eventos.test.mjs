// The Calendar page against the simulator: a device running a script with calendar variables
// of every type, events added, edited and deleted in the page, and what the device holds
// afterwards compared byte for byte with records built here, independently of the page. The
// program, its source and its tables must come back exactly as they were uploaded; an event
// of a variable the script no longer declares and a record that is not an event are kept.
// The browser runs in a fixed time zone (UTC−3, no daylight saving) so local times are known.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { CALENDAR_TIME_ZONE, localEventRecord, localSeconds } from './lib/calendar.mjs';
import { TEST_TIMEOUT_MS } from './lib/harness.mjs';
import { openPage } from './lib/pages.mjs';
import { uploadScript } from './lib/script.mjs';
import { startSim } from './lib/sim.mjs';
import { servedSuite } from './lib/suite.mjs';
import {
    loginTcp,
    setInputValue,
    textOf,
    typeInto,
    waitForDialog,
    waitForText,
    waitShown,
} from './lib/ui.mjs';

const limits = { timeout: TEST_TIMEOUT_MS * 2 };
const PASSWORD = 'calendario-e2e';

const SCRIPT = [
    'slave(ble, AABBCCDDEEFF, 60) { float t = query(efento, temperature); }',
    'telemetry int counter;',
    'calendar float consigna = 20.0;',
    'calendar int modo = 1;',
    'calendar ulong limite = 0;',
    'calendar uint nivel = 3;',
    'calendar long desvio = 0;',
    'task { counter = counter + modo; delay(1000); }',
].join('\n');

const local = localSeconds;
const record = localEventRecord;

// What the device holds before the page opens: an event of a variable the script does not
// declare (address 12), and a record cut short.
const ORPHAN = {
    start: local('2026-03-01T06:00'),
    end: local('2026-03-01T07:00'),
    address: 12,
    value: 4000000000,
    type: 'ulong',
};
const SHORT_RECORD = Buffer.from('0011223344556677', 'hex').toString('base64');

const suite = servedSuite('ostrel-e2e-eventos-', PASSWORD, { setUpTimeoutMs: limits.timeout });
const served = suite.served;
let sim;
let compiled;
let addressOf;

suite.setUp(async () => {
    sim = await suite.device();
    compiled = await uploadScript(sim, SCRIPT, {
        local_calendar: [record(ORPHAN), SHORT_RECORD],
        enable_calendar: 1,
    });
    addressOf = Object.fromEntries(compiled.calendar.map((v) => [v.name, v.address]));
    assert.equal(Object.keys(addressOf).length, 5, 'the script declares five calendar variables');
    assert.ok(!Object.values(addressOf).includes(12), 'no variable of the script is at 12');
});


/** Logs in and opens "Calendario"; resolves once the device's events are listed. */
async function openCalendar(device = sim) {
    const page = await served.newPage();
    await page.emulateTimezone(CALENDAR_TIME_ZONE);
    await loginTcp(page, device.host, PASSWORD);
    await openPage(page, 'eventos');
    await waitForText(page, '#ev-status', 'Listo');
    return page;
}

/** The table as shown: per row its texts (without the actions) and its action buttons. */
function tableRows(page) {
    return page.$$eval('#ev-rows tr', (rows) =>
        rows.map((tr) => {
            const cells = [...tr.cells];
            const actions = cells[cells.length - 1];
            return {
                cells: cells.slice(0, -1).map((td) => td.textContent.trim()),
                actions: [...actions.querySelectorAll('button')].map((b) => b.textContent.trim()),
            };
        }),
    );
}

/** The row whose first cell reads `name`, as an element handle. */
async function rowOf(page, name) {
    const rows = await page.$$('#ev-rows tr');
    for (const row of rows) {
        const first = await row.$eval('td', (td) => td.textContent.trim());
        if (first === name) return row;
    }
    throw new Error(`no row "${name}" in ${JSON.stringify(await tableRows(page))}`);
}

/**
 * Fills the open event dialog: variable (by name), value, start and end, and the repetition
 * ("daily", "weekly", a number of days, or null for a single event) with its last day.
 */
async function fillEvent(page, { variable, value, start, end, every = null, until = '' }) {
    await page.select('#ev-variable', String(addressOf[variable]));
    await typeInto(page, '#ev-value', String(value));
    await setInputValue(page, '#ev-start', start);
    await setInputValue(page, '#ev-end', end);
    const recurrent = await page.$eval('#ev-recurrent', (n) => n.checked);
    if (recurrent !== (every !== null)) {
        const track = await page.$('#ev-recurrent + .switch-track');
        await track.click();
    }
    if (every !== null) {
        await waitShown(page, '#ev-until');
        if (every === 'daily') await page.click('#ev-freq-daily');
        else if (every === 'weekly') await page.click('#ev-freq-weekly');
        else {
            await page.click('#ev-freq-custom');
            await typeInto(page, '#ev-period', String(every));
        }
        await setInputValue(page, '#ev-until', until);
    }
}

async function saveEvent(page) {
    await page.click('#btn-ev-save');
    await waitShown(page, '#ev-dialog', false);
}

async function addEvent(page, event) {
    await page.click('#btn-add-event');
    await waitForDialog(page, 'Agregar evento');
    await fillEvent(page, event);
    await saveEvent(page);
}

/** "Aplicar", then the script module the device holds. */
async function apply(page) {
    await page.click('#btn-save');
    await waitForText(page, '#ev-status', 'Guardado');
    return sim.config('script');
}

/** Every field of the module other than the two the page writes, as the device holds them. */
function otherFields(module) {
    const { local_calendar: _events, enable_calendar: _mode, ...rest } = module;
    return rest;
}

test(
    'events added, edited and deleted in the page are what the device holds, byte for byte',
    limits,
    async () => {
        const uploaded = await sim.config('script');
        for (const field of ['asm', 'code', 'slaves', 'queries', 'named', 'calendar']) {
            assert.deepEqual(uploaded[field], compiled.fields[field], `uploaded ${field}`);
        }

        const page = await openCalendar();
        assert.equal(await page.$eval('#cal-mode', (s) => s.value), '1');
        assert.deepEqual(await tableRows(page), [
            {
                cells: [
                    'Variable eliminada (addr 12)',
                    '4000000000',
                    '01/03/2026 06:00',
                    '01/03/2026 07:00',
                    'Único',
                ],
                actions: ['✕'],
            },
            { cells: ['Registro dañado: 8 bytes en lugar de 20'], actions: ['✕'] },
        ]);
        assert.equal(await page.$eval('#btn-add-event', (b) => b.disabled), false);

        // Three events: a float every week until a date, a negative int once, a uint every
        // three days without end.
        const setpoint = {
            variable: 'consigna',
            value: '21.5',
            start: '2026-03-10T14:00',
            end: '2026-03-10T16:00',
            every: 'weekly',
            until: '2026-06-30',
        };
        const mode = {
            variable: 'modo',
            value: '-5',
            start: '2026-03-09T08:00',
            end: '2026-03-09T09:30',
        };
        const level = {
            variable: 'nivel',
            value: '7',
            start: '2026-03-11T00:00',
            end: '2026-03-12T00:00',
            every: 3,
        };
        for (const event of [setpoint, mode, level]) await addEvent(page, event);
        await page.select('#cal-mode', '2');

        const expected = {
            setpoint: record({
                start: local('2026-03-10T14:00'),
                end: local('2026-03-10T16:00'),
                address: addressOf.consigna,
                value: 21.5,
                type: 'float',
                period: 7,
                until: local('2026-06-30T00:00'),
            }),
            mode: record({
                start: local('2026-03-09T08:00'),
                end: local('2026-03-09T09:30'),
                address: addressOf.modo,
                value: -5,
                type: 'int',
            }),
            level: record({
                start: local('2026-03-11T00:00'),
                end: local('2026-03-12T00:00'),
                address: addressOf.nivel,
                value: 7,
                type: 'uint',
                period: 3,
            }),
        };
        // -5 as the device reads it: FB FF FF FF at offset 10.
        assert.equal(
            Buffer.from(expected.mode, 'base64').subarray(10, 14).toString('hex'),
            'fbffffff',
        );

        // Nothing reaches the device before "Aplicar".
        assert.deepEqual((await sim.config('script')).local_calendar, uploaded.local_calendar);

        const first = await apply(page);
        // Sorted by start; the record that is not an event stays, last.
        assert.deepEqual(first.local_calendar, [
            record(ORPHAN),
            expected.mode,
            expected.setpoint,
            expected.level,
            SHORT_RECORD,
        ]);
        assert.equal(first.enable_calendar, 2);
        assert.deepEqual(otherFields(first), otherFields(uploaded), 'every other field as it was');

        // A fresh session reads the events back from the device.
        const second = await openCalendar();
        assert.equal(await second.$eval('#cal-mode', (s) => s.value), '2');
        const shown = await tableRows(second);
        assert.deepEqual(
            shown.map((r) => r.cells),
            [
                [
                    'Variable eliminada (addr 12)',
                    '4000000000',
                    '01/03/2026 06:00',
                    '01/03/2026 07:00',
                    'Único',
                ],
                ['modo', '-5', '09/03/2026 08:00', '09/03/2026 09:30', 'Único'],
                [
                    'consigna',
                    '21.50',
                    '10/03/2026 14:00',
                    '10/03/2026 16:00',
                    'Semanal · hasta 30/06/2026',
                ],
                ['nivel', '7', '11/03/2026 00:00', '12/03/2026 00:00', 'Cada 3 días · sin límite'],
                ['Registro dañado: 8 bytes en lugar de 20'],
            ],
        );
        assert.deepEqual(
            shown.map((r) => r.actions),
            [['✕'], ['✎', '✕'], ['✎', '✕'], ['✎', '✕'], ['✕']],
        );

        // Edited from what the device holds: the dialog shows the stored event, and the new
        // value and repetition replace it in place.
        await (await (await rowOf(second, 'consigna')).$('.ev-edit')).click();
        await waitForDialog(second, 'Editar evento');
        assert.equal(await second.$eval('#ev-value', (n) => n.value), '21.5');
        assert.equal(await second.$eval('#ev-start', (n) => n.value), '2026-03-10T14:00');
        assert.equal(await second.$eval('#ev-until', (n) => n.value), '2026-06-30');
        assert.equal(
            await second.$eval('#ev-freq-weekly', (n) => n.classList.contains('active')),
            true,
        );
        await fillEvent(second, {
            ...setpoint,
            value: '-12.75',
            end: '2026-03-10T18:30',
            every: 'daily',
            until: '',
        });
        await saveEvent(second);
        // Deleted: the int event, and the event of the variable that no longer exists.
        await (await (await rowOf(second, 'modo')).$('.ev-delete')).click();
        await (await (await rowOf(second, 'Variable eliminada (addr 12)')).$('.ev-delete')).click();
        assert.equal(await textOf(second, '#ev-rows tr td'), 'consigna');

        const edited = record({
            start: local('2026-03-10T14:00'),
            end: local('2026-03-10T18:30'),
            address: addressOf.consigna,
            value: -12.75,
            type: 'float',
            period: 1,
        });
        const last = await apply(second);
        assert.deepEqual(last.local_calendar, [edited, expected.level, SHORT_RECORD]);
        assert.equal(last.enable_calendar, 2);
        assert.deepEqual(otherFields(last), otherFields(uploaded), 'every other field as it was');

        // "Actualizar" in the first page drops what it showed and reads the device again.
        await page.click('#btn-reload');
        await waitForText(page, '#ev-status', 'Listo');
        assert.deepEqual(
            (await tableRows(page)).map((r) => r.cells),
            [
                [
                    'consigna',
                    '-12.75',
                    '10/03/2026 14:00',
                    '10/03/2026 18:30',
                    'Diario · sin límite',
                ],
                ['nivel', '7', '11/03/2026 00:00', '12/03/2026 00:00', 'Cada 3 días · sin límite'],
                ['Registro dañado: 8 bytes en lugar de 20'],
            ],
        );
        await page.close();
        await second.close();
    },
);

test(
    'values of 16-bit variables stored with a zero high half read as their low half, editable',
    limits,
    async () => {
        const device = await startSim(PASSWORD);
        try {
            await device.login(PASSWORD);
            const window = { start: local('2026-04-01T10:00'), end: local('2026-04-01T11:00') };
            const upload = await uploadScript(device, SCRIPT, { enable_calendar: 1 });
            const at = Object.fromEntries(upload.calendar.map((v) => [v.name, v.address]));
            // FF FF 00 00: -1 for an int, 65535 for a uint (written by another tool).
            const stored = [
                record({ ...window, address: at.modo, value: 0xffff, type: 'ulong' }),
                record({ ...window, address: at.nivel, value: 0xffff, type: 'ulong' }),
            ];
            assert.equal(
                Buffer.from(stored[0], 'base64').subarray(10, 14).toString('hex'),
                'ffff0000',
            );
            await device.post('config/script', { script: { local_calendar: stored } });
            const page = await openCalendar(device);
            const rows = await tableRows(page);
            assert.deepEqual(
                rows.map((r) => [r.cells[0], r.cells[1], r.actions]),
                [
                    ['modo', '-1', ['✎', '✕']],
                    ['nivel', '65535', ['✎', '✕']],
                ],
            );
            await (await (await rowOf(page, 'modo')).$('.ev-edit')).click();
            await waitForDialog(page, 'Editar evento');
            assert.equal(await page.$eval('#ev-value', (n) => n.value), '-1');
            await typeInto(page, '#ev-value', '-2');
            await saveEvent(page);
            await page.click('#btn-save');
            await waitForText(page, '#ev-status', 'Guardado');
            const events = (await device.config('script')).local_calendar;
            assert.equal(events[0], record({ ...window, address: at.modo, value: -2, type: 'int' }));
            assert.equal(
                Buffer.from(events[0], 'base64').subarray(10, 14).toString('hex'),
                'feffffff',
            );
            await page.close();
        } finally {
            await device.stop();
        }
    },
);

test(
    'a script without calendar variables: the hint, and no event can be added',
    limits,
    async () => {
        const bare = await startSim(PASSWORD);
        try {
            await bare.login(PASSWORD);
            await uploadScript(
                bare,
                'telemetry int counter;\ntask { counter = counter + 1; delay(1000); }',
            );
            const page = await served.newPage();
            await loginTcp(page, bare.host, PASSWORD);
            await openPage(page, 'eventos');
            await waitForText(page, '#ev-status', 'Listo');
            await waitForText(
                page,
                '.ev-hint',
                'No hay variables tipo calendar definidas en el script. Definí al menos una (pestaña Script → Variables → Calendar) para poder crear eventos locales.',
            );
            assert.equal(await page.$eval('#btn-add-event', (b) => b.disabled), true);
            assert.equal(await textOf(page, '#ev-rows'), 'Sin eventos locales configurados.');
            await page.close();
        } finally {
            await bare.stop();
        }
    },
);
