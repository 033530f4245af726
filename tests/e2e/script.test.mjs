// The Script page in serve mode against the NodeQ simulator: compile errors marked in the
// editor, an upload whose fields are those the compiler gives for the same source, the slave
// map, "Recuperar" in a fresh session, a program without source validated against the kept
// source, Stop / Resume, the erase, and the variable viewer reading and writing the device.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { TEST_TIMEOUT_MS, waitFor } from './lib/harness.mjs';
import {
    compileWithCli,
    editorText,
    openScriptPage as openScriptPageAs,
    typeScript,
} from './lib/script.mjs';
import { servedSuite } from './lib/suite.mjs';
import {
    chooseFile,
    clickDialogButton,
    textOf,
    typeInto,
    waitForDialog,
    waitForText,
    waitShown,
} from './lib/ui.mjs';

const limits = { timeout: TEST_TIMEOUT_MS * 2 };
const PASSWORD = 'script-e2e-7';

// Typed line by line: no line opens a block, so the editor adds no indentation.
const BROKEN = [
    'slave(ble, AABBCCDDEEFF, 60) { float t = query(efento, temperature); }',
    'telemetry int counter;',
    'task { counter = counter + ; delay(1000); }',
].join('\n');
const FIXED = BROKEN.replace('counter + ;', 'counter + 1;');

const suite = servedSuite('ostrel-e2e-script-', PASSWORD, { setUpTimeoutMs: limits.timeout });
const served = suite.served;
let sim;

suite.setUp(async () => {
    sim = await suite.device(['--tick-ms', '250']);
});

function openScriptPage(page) {
    return openScriptPageAs(page, sim.host, PASSWORD);
}

function slaveChips(page) {
    return page.$$eval('#sc-slave-map .sc-slave-chip', (chips) =>
        chips.map(
            (c) => `${c.querySelector('.sc-slave-type').textContent}/${c.className.split(' ')[1]}`,
        ),
    );
}

const UPLOAD_FIELDS = ['asm', 'code', 'slaves', 'queries', 'named', 'calendar'];

test('compile, upload, retrieve, stop and resume, erase', limits, async () => {
    const page = await served.newPage();
    await openScriptPage(page);
    // A new device holds no program.
    await waitForText(page, '#sc-status', 'Sin script en el dispositivo.');
    assert.equal(await textOf(page, '#sc-run-state'), 'Detenido');

    // An error marks its line and says why; nothing reaches the device.
    await typeScript(page, BROKEN);
    assert.equal(await editorText(page), BROKEN);
    await page.click('#btn-compile');
    await waitForText(page, '#sc-status', '✗ 1 error');
    const expectedError = compileWithCli(BROKEN).errors[0];
    assert.equal(expectedError.line, 3);
    assert.equal(await textOf(page, '#sc-error-toast'), `✗ Línea 3: ${expectedError.message}`);
    const marked = await page.$$eval('.cm-lineNumbers .cm-error-gutter-line', (n) =>
        n.map((e) => e.textContent.trim()),
    );
    assert.deepEqual(marked, ['3']);
    assert.equal(await textOf(page, '#sc-error-nav-count'), '0/1');
    assert.equal(await textOf(page, '#sc-mem-program-value'), '—');
    assert.equal((await sim.config('script')).asm, '');

    // Fixed and uploaded: the device holds what the compiler gives for the same source.
    await typeScript(page, FIXED);
    assert.equal(await textOf(page, '#sc-error-nav-count'), '0/0', 'an edit clears the marks');
    await page.click('#btn-compile-save');
    const compiled = compileWithCli(FIXED);
    assert.equal(compiled.success, true);
    await waitForText(page, '#sc-status', `✓ Guardado (${compiled.stats.asmBytes} bytes)`);
    const stored = await sim.config('script');
    for (const field of UPLOAD_FIELDS) {
        assert.deepEqual(stored[field], compiled.fields[field], `field ${field}`);
    }
    assert.equal(stored.run, 1);
    assert.equal(await textOf(page, '#sc-run-state'), 'Ejecutando');
    assert.equal(await textOf(page, '#sc-mem-program-value'), `${compiled.stats.asmPercent}%`);
    assert.equal(await textOf(page, '#sc-mem-data-value'), `${compiled.stats.variablesPercent}%`);
    assert.equal(
        await textOf(page, '#sc-mem-code-value'),
        `${Math.round((compiled.packedSourceBytes * 100) / 8000)}%`,
    );
    await waitFor(
        async () => (await slaveChips(page))[0] === 'BLE/ok',
        'the slave map to show the BLE slave',
    );
    const chips = await slaveChips(page);
    assert.equal(chips.length, 32);
    assert.deepEqual(chips.slice(1), Array(31).fill('libre/off'));

    // Stop and resume reach the device.
    await page.click('#btn-stop');
    await waitForText(page, '#sc-status', '✓ Script detenido');
    assert.equal(await textOf(page, '#sc-run-state'), 'Detenido');
    assert.equal((await sim.config('script')).run, 0);
    assert.equal((await sim.status()).script_running, false);
    await page.click('#btn-resume');
    await waitForText(page, '#sc-status', '✓ Script reanudado');
    assert.equal(await textOf(page, '#sc-run-state'), 'Ejecutando');
    assert.equal((await sim.config('script')).run, 1);

    // A fresh session (another browser profile) brings the source back from the device.
    const fresh = await served.newPage();
    await openScriptPage(fresh);
    await waitForText(fresh, '#sc-status', '✓ Script recuperado del dispositivo');
    assert.equal(await editorText(fresh), FIXED);
    await fresh.close();

    // A program whose source the device lost: validated against the kept source.
    await sim.post('config/script', { script: { code: '' } });
    await page.click('#btn-retrieve');
    await waitForText(page, '#sc-status', '✓ Script recuperado (validado contra el equipo)');
    assert.equal(await editorText(page), FIXED);
    // One byte off in the device's program: not validated.
    const bytes = Buffer.from(compiled.fields.asm, 'base64');
    bytes[bytes.length - 2] ^= 1;
    await sim.post('config/script', {
        script: { asm: bytes.toString('base64') },
    });
    await page.click('#btn-retrieve');
    await waitForText(
        page,
        '#sc-status',
        'El equipo tiene script compilado pero sin código fuente recuperable.',
    );
    assert.equal(await editorText(page), '');

    // An empty editor erases the script on the device, after asking.
    await page.click('#btn-compile-save');
    const dialog = await waitForDialog(page, 'Script vacío');
    assert.deepEqual(dialog.buttons, ['Cancelar', 'Continuar']);
    await clickDialogButton(page, 'Continuar');
    await waitForText(page, '#sc-status', '✓ Configuración de script borrada');
    const erased = await sim.config('script');
    assert.equal(erased.run, 0);
    assert.equal(erased.asm, compileWithCli('').fields.asm, 'the empty program');
    assert.equal(erased.code, '');
    for (const table of ['slaves', 'queries', 'named', 'calendar']) {
        assert.deepEqual(erased[table], [], table);
    }
    assert.equal(await textOf(page, '#sc-run-state'), 'Detenido');
    await page.click('#btn-retrieve');
    await waitForText(page, '#sc-status', 'Sin script en el dispositivo.');
    await waitFor(
        async () => (await slaveChips(page)).every((c) => c === 'libre/off'),
        'the slave map to be empty',
    );
    await page.close();
});

test('the variable viewer reads, follows and writes the device', limits, async () => {
    const source = 'telemetry int level;\nshared ulong since;\ntask { delay(1000); }';
    const compiled = compileWithCli(source);
    assert.equal(compiled.success, true);
    // Stopped: a running script's named variables are moved by the simulator's log samples,
    // which would change `level` between a write and the page's reading of it.
    await sim.post('config/script', { script: { run: 0, ...compiled.fields } });
    const level = compiled.variables.find((v) => v.name === 'level');
    const write = (value) =>
        sim.post('debug/variable', {
            address: level.address,
            varType: 0,
            value,
            bit: null,
        });
    await write(-7);

    const page = await served.newPage();
    await openScriptPage(page);
    await waitForText(page, '#sc-status', '✓ Script recuperado del dispositivo');
    await page.click('#btn-viewer-choose');
    await waitForDialog(page, 'Selección de variables a visualizar');
    await page.click('#sc-viewer-chooser .sc-var-row[data-name="level"]');
    assert.match(
        await textOf(page, '#sc-viewer-chooser .sc-var-tab[data-group="named"]'),
        /\(1\)$/,
    );
    await clickDialogButton(page, 'Cerrar');
    const cell = '#sc-viewer-body tr[data-name="level"] .sc-viewer-dec';
    await waitForText(page, cell, '-7');

    // A change made on the device is followed.
    await write(1234);
    await waitForText(page, cell, '1234');

    // The enlarged table shows the address and both value columns.
    await page.click('#btn-viewer-expand');
    await waitForDialog(page, 'Variables seleccionadas');
    const row = await page.$eval('#sc-viewer-dialog tr[data-name="level"]', (r) =>
        [...r.cells].map((c) => c.textContent),
    );
    assert.deepEqual(row, ['level', 'int', `HR ${1000 + level.address}`, '1234', '04D2']);
    await clickDialogButton(page, 'Cerrar');

    // A value typed in the table is written to the device.
    await page.click(cell);
    await page.waitForSelector(`${cell} input`);
    await page.keyboard.type('77');
    await page.keyboard.press('Enter');
    await waitFor(
        async () =>
            (
                await sim.post('debug/variables', {
                    vars: [{ address: level.address, varType: 0, system: false }],
                })
            )[0] === 77,
        'the device to hold the written value',
    );
    await waitForText(page, cell, '77');
    // Not a number: nothing is written.
    await page.click(cell);
    await page.waitForSelector(`${cell} input`);
    await page.keyboard.type('abc');
    await page.keyboard.press('Enter');
    await waitForText(page, cell, '77');
    await page.close();
});

test(
    'Escape in the viewer dialogs: a field only restores its text, a click keeps Escape',
    limits,
    async () => {
        const source = 'telemetry int level;\nshared ulong since;\ntask { delay(1000); }';
        const compiled = compileWithCli(source);
        assert.equal(compiled.success, true);
        await sim.post('config/script', { script: { run: 0, ...compiled.fields } });

        const page = await served.newPage();
        await openScriptPage(page);
        await waitForText(page, '#sc-status', '✓ Script recuperado del dispositivo');
        const chooserOpen = () => page.$('#sc-viewer-chooser').then((n) => n !== null);
        const chooserRow = (name) => `#sc-viewer-chooser .sc-var-row[data-name="${name}"]`;
        const openChooser = async () => {
            await page.click('#btn-viewer-choose');
            await waitForDialog(page, 'Selección de variables a visualizar');
        };

        // Each click repaints the list under the pointer; Escape still closes the dialog.
        const clicks = [
            ['a row', chooserRow('level')],
            ['its checkbox', `${chooserRow('level')} input[type="checkbox"]`],
            ['a clock button', `${chooserRow('since')} .sc-var-date`],
            ['a group tab', '#sc-viewer-chooser .sc-var-tab[data-group="other"]'],
        ];
        for (const [what, selector] of clicks) {
            await openChooser();
            await page.click(selector);
            assert.equal(await chooserOpen(), true, `${what}: the dialog is still open`);
            await page.keyboard.press('Escape');
            await page
                .waitForFunction(() => document.getElementById('sc-viewer-chooser') === null, {
                    timeout: 5000,
                })
                .catch(() => assert.fail(`Escape after clicking ${what} did not close the dialog`));
        }

        // "level" selected (the clicks above toggled it an even or odd number of times).
        await openChooser();
        const selected = await page.$eval(`${chooserRow('level')} input`, (b) => b.checked);
        if (!selected) await page.click(chooserRow('level'));
        await clickDialogButton(page, 'Cerrar');

        // In the enlarged table Escape in a field restores the value and leaves the dialog open.
        await page.click('#btn-viewer-expand');
        await waitForDialog(page, 'Variables seleccionadas');
        const cell = '#sc-viewer-dialog tr[data-name="level"] .sc-viewer-dec';
        await page.waitForFunction(
            (c) => /^-?\d+$/.test(document.querySelector(c)?.textContent ?? ''),
            {},
            cell,
        );
        const before = await textOf(page, cell);
        await page.click(cell);
        await page.waitForSelector(`${cell} input`);
        await page.keyboard.type('999');
        await page.keyboard.press('Escape');
        assert.equal(await page.$(`${cell} input`), null, 'the field is gone');
        assert.equal(await textOf(page, cell), before, 'the value shown before is back');
        assert.notEqual(await page.$('#sc-viewer-dialog'), null, 'the dialog stays open');
        // A second Escape, with the focus kept in the dialog, closes it; nothing was written.
        await page.keyboard.press('Escape');
        await page.waitForFunction(() => document.getElementById('sc-viewer-dialog') === null, {
            timeout: 5000,
        });
        const level = compiled.variables.find((v) => v.name === 'level');
        const [onDevice] = await sim.post('debug/variables', {
            vars: [{ address: level.address, varType: 0, system: false }],
        });
        assert.equal(String(onDevice), before);
        await page.close();
    },
);

test(
    'offline: "Compilar" stores the fields in the offline configuration and leaves run alone',
    limits,
    async () => {
        const dir = fs.mkdtempSync(path.join(served.base, 'offline-'));
        const loaded = path.join(dir, 'loaded.json');
        fs.writeFileSync(
            loaded,
            JSON.stringify({ script: { run: 1, asm: '', code: '', _source: '' } }),
        );
        const page = await served.newPage();
        await chooseFile(page, '#btn-login-load-json', loaded);
        await waitShown(page, '#frame');
        await page.click('.nav-item[data-section="script"]');
        await page.waitForSelector('#sc-editor .cm-content');
        await waitForText(page, '#sc-status', 'Sin script en el dispositivo.');
        assert.equal(await textOf(page, '#sc-run-state'), 'Desconocido');
        for (const id of ['btn-compile-save', 'btn-retrieve']) {
            assert.equal(await page.$eval(`#${id}`, (b) => b.disabled), true, id);
        }
        assert.equal(await page.$eval('#btn-compile', (b) => b.disabled), false);

        await typeScript(page, FIXED);
        await page.click('#btn-compile');
        const compiled = compileWithCli(FIXED);
        await waitForText(
            page,
            '#sc-status',
            `✓ ${compiled.stats.asmBytes} bytes (${compiled.stats.asmPercent.toFixed(1)}%)`,
        );
        await waitFor(
            async () => (await slaveChips(page))[0] === 'BLE/warn',
            'the slave map drawn from the compile',
        );

        const file = path.join(dir, 'exported.json');
        await page.click('#btn-export-json');
        await waitForDialog(page, 'Guardar archivo');
        await typeInto(page, '#save-dialog-path', file);
        await page.click('#save-dialog-ok');
        await waitForText(page, '#toast', 'Configuración exportada.');
        const script = JSON.parse(fs.readFileSync(file, 'utf8')).script;
        assert.equal(script.run, 1, 'run is left as it was');
        for (const field of UPLOAD_FIELDS) {
            assert.deepEqual(script[field], compiled.fields[field], `field ${field}`);
        }
        await page.close();
    },
);
