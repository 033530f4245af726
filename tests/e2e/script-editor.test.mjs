// The Script page's editor driven with the keyboard in serve mode: completion by context,
// signature hints, the find/replace panel, Tidy, comment continuation, Tab / Shift-Tab, full
// screen, the compile errors' marks and navigator and the bracket colours, each checked
// against what the page shows.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { TEST_TIMEOUT_MS } from './lib/harness.mjs';
import {
    chord,
    clearEditor,
    compileWithCli,
    editorText,
    openScriptPage,
    typeScript,
} from './lib/script.mjs';
import { servedSuite } from './lib/suite.mjs';
import { textOf, waitForText, waitShown } from './lib/ui.mjs';

const limits = { timeout: TEST_TIMEOUT_MS * 2 };
const PASSWORD = 'editor-e2e-3';

const suite = servedSuite('ostrel-e2e-script-editor-', PASSWORD, { setUpTimeoutMs: limits.timeout });
const served = suite.served;
let sim;
let page;

suite.setUp(async () => {
    sim = await suite.device(['--tick-ms', '250']);
    page = await served.newPage();
    await openScriptPage(page, sim.host, PASSWORD);
    await waitForText(page, '#sc-status', 'Sin script en el dispositivo.');
});


/** The completion list once it is open: [label, detail] per rendered option. */
async function completionList() {
    await page.waitForSelector('.cm-tooltip-autocomplete li', { timeout: 5000 });
    return page.$$eval('.cm-tooltip-autocomplete li', (items) =>
        items.map((li) => [
            li.querySelector('.cm-completionLabel')?.textContent ?? '',
            li.querySelector('.cm-completionDetail')?.textContent ?? '',
        ]),
    );
}

/** The text of the signature hint, or null while none is shown. */
function signatureHint() {
    return page.evaluate(() => document.querySelector('.cm-sig-tooltip')?.textContent ?? null);
}

const IFACES = [
    'ble',
    'modbus_rs485_ext1',
    'modbus_rs485_ext2',
    'modbus_tcp_lan',
    'modbus_tcp_modem',
    'sdi12_ext1',
    'sdi12_ext2',
    'tarko_rs485_ext1',
    'tarko_rs485_ext2',
];
const ALL_KINDS = [
    'coils',
    'efento',
    'fuellevel',
    'holding_registers',
    'input_registers',
    'inputs',
    'sdi12',
];

// `before` is typed as it stands (the list closed after each line); then `typed` is typed, or
// with `typed` null the list is asked for with Ctrl+Space. `labels` is the whole list, sorted.
const COMPLETION_CASES = [
    {
        name: 'a query in a ble slave offers only efento',
        before: 'slave(ble, AABBCCDDEEFF, 60) { float t = query(',
        typed: 'e',
        labels: ['efento'],
        details: { efento: 'Efento BLE sensor — slave ble' },
    },
    {
        name: 'the 6th argument of a modbus_tcp_lan slave offers the byte order',
        before: 'slave(modbus_tcp_lan, 10.0.0.5, 502, 1, 30, ',
        typed: 'b',
        labels: ['big_endian'],
        details: { big_endian: 'byte order' },
    },
    {
        name: 'the 1st argument of a slave offers the nine interfaces',
        before: 'slave(',
        typed: null,
        labels: IFACES,
    },
    {
        name: 'a query in a tarko slave offers fuellevel',
        before: 'slave(tarko_rs485_ext2, 3, 60) {\nint l = query(',
        typed: null,
        labels: ['fuellevel'],
        details: { fuellevel: 'Fuel level — slave tarko_rs485_ext1/2' },
    },
    {
        name: 'a query with no enclosing slave offers all seven kinds',
        before: 'int l = query(',
        typed: null,
        labels: ALL_KINDS,
    },
    {
        name: 'the 3rd argument of a holding register query offers r and w',
        before: 'slave(modbus_rs485_ext1, 1, 60, little_endian) { int v = query(holding_registers, 7, ',
        typed: null,
        labels: ['r', 'w'],
        details: { r: 'read only', w: 'write only' },
    },
    {
        name: 'the 2nd argument of an efento query offers the five measures',
        before: 'slave(ble, AABBCCDDEEFF, 60) { float t = query(efento, ',
        typed: null,
        labels: ['humidity', 'iaq', 'onoff', 'pressure', 'temperature'],
        details: { humidity: 'Efento humidity (uint)', temperature: 'Efento temperature (float)' },
    },
    {
        name: 'declared variables are offered with their qualifier and type',
        before: 'telemetry int counter[4];\ncount',
        typed: 'e',
        includes: { counter: 'telemetry int' },
    },
    {
        name: 'declared constants are offered with their value',
        before: 'const LIMIT = -2.5;\nint x = LIMI',
        typed: 'T',
        includes: { LIMIT: 'const = -2.5' },
    },
];

test('completion follows the enclosing call and the declarations', limits, async (t) => {
    for (const c of COMPLETION_CASES) {
        await t.test(c.name, async () => {
            await typeScript(page, c.before);
            if (c.typed === null) await chord(page, ['Control'], 'Space');
            else await page.keyboard.type(c.typed);
            const list = await completionList();
            const labels = list.map(([label]) => label);
            if (c.labels) assert.deepEqual([...labels].sort(), [...c.labels].sort());
            const details = Object.fromEntries(list);
            for (const [label, detail] of Object.entries(c.details ?? c.includes ?? {})) {
                assert.equal(details[label], detail, `detail of ${label}`);
            }
            await page.keyboard.press('Escape');
        });
    }

    await t.test('outside any call at most 30 options are rendered', async () => {
        await typeScript(page, 'int counter;\ntask { ');
        await chord(page, ['Control'], 'Space');
        const labels = (await completionList()).map(([label]) => label);
        assert.equal(labels.length, 30);
        assert.equal(new Set(labels).size, 30);
        await page.keyboard.press('Escape');
    });

    await t.test('a slave argument that takes no word offers nothing', async () => {
        await typeScript(page, 'slave(modbus_rs485_ext1, ');
        await chord(page, ['Control'], 'Space');
        // Give the editor time to open a list it should not open.
        await new Promise((resolve) => setTimeout(resolve, 600));
        assert.equal(await page.$('.cm-tooltip-autocomplete'), null);
    });

    await t.test('choosing a keyword inserts its body; Tab goes to the final place', async () => {
        await clearEditor(page);
        await page.keyboard.type('whil');
        const list = await completionList();
        assert.deepEqual(
            list.find(([label]) => label === 'while'),
            ['while', 'while (condition) { }'],
        );
        // The list ignores Enter for a moment after it opens (against accidental choices).
        await new Promise((resolve) => setTimeout(resolve, 300));
        await page.keyboard.press('Enter');
        // The placeholder "condition" is selected: typing replaces it.
        await page.keyboard.type('x > 1');
        await page.keyboard.press('Tab');
        await page.keyboard.type('y = 1;');
        assert.equal(await editorText(page), 'while (x > 1) {\n\ty = 1;\n}');
    });
});

test('the signature hint follows the call the cursor is in', limits, async () => {
    await clearEditor(page);
    await page.keyboard.type('task { t = timer(');
    await page.keyboard.press('Escape');
    assert.equal(
        await signatureHint(),
        'int timer(TIMER_TON / TIMER_TOFF / TIMER_TP, int in, ulong pt [ms])',
    );
    await page.keyboard.type('TIMER_TON, 1, 10); ');
    await page.keyboard.press('Escape');
    assert.equal(await signatureHint(), null, 'no hint once the statement ends');

    await typeScript(page, 'slave(');
    assert.deepEqual((await signatureHint())?.split('\n'), [
        'slave(modbus_rs485_ext1, slave_id, polling_period [s], little_endian/big_endian)',
        'slave(modbus_rs485_ext2, slave_id, polling_period [s], little_endian/big_endian)',
        'slave(modbus_tcp_lan, "ip", port, slave_id, polling_period [s], little_endian/big_endian)',
        'slave(modbus_tcp_modem, "ip", port, slave_id, polling_period [s], little_endian/big_endian)',
        'slave(ble, "mac", polling_period [s])',
        'slave(sdi12_ext1, "address", polling_period [s])',
        'slave(sdi12_ext2, "address", polling_period [s])',
        'slave(tarko_rs485_ext1, slave_id, polling_period [s])',
        'slave(tarko_rs485_ext2, slave_id, polling_period [s])',
    ]);
    // Drawn on its lines, above the cursor.
    const box = await page.$eval('.cm-sig-tooltip', (n) => n.getBoundingClientRect().height);
    assert.ok(box > 60, `the nine lines take ${box}px`);

    // A "{" does not end the call for the hint: the query's kinds inside a slave's body.
    await typeScript(page, 'slave(ble, AABBCCDDEEFF, 60) { float t = query(efento, ');
    assert.deepEqual((await signatureHint())?.split('\n'), [
        'query(coils, address, r/w)',
        'query(inputs, address)',
        'query(input_registers, address)',
        'query(holding_registers, address, r/w)',
        'query(efento, temperature/humidity/pressure/iaq/onoff)',
        'query(sdi12, index)',
        'query(fuellevel)',
    ]);
});

function findCount() {
    return textOf(page, '.sc-find-count');
}

test('find and replace with the keyboard', limits, async () => {
    await typeScript(page, 'beta\nAlpha alpha ALPHA beta\nalpha');
    // The selected word on one line becomes the query; Ctrl+H shows the replace row.
    await chord(page, ['Control'], 'Home');
    await chord(page, ['Shift'], 'End');
    await chord(page, ['Control'], 'KeyH');
    await waitShown(page, '.sc-find-panel');
    assert.equal(await page.$eval('.sc-find-query', (n) => n.value), 'beta');
    assert.equal(await page.evaluate(() => document.activeElement?.className), 'sc-find-query');
    assert.equal(await page.$eval('.sc-find-replace', (n) => n.offsetParent !== null), true);
    assert.equal(await findCount(), '1/2');

    // The panel's own texts.
    const texts = await page.$eval('.sc-find-panel', (p) => ({
        placeholders: [...p.querySelectorAll('input')].map((i) => i.placeholder),
        titles: [...p.querySelectorAll('button')].map((b) => b.title).sort(),
    }));
    assert.deepEqual(texts.placeholders, ['Buscar', 'Reemplazar']);
    assert.deepEqual(
        texts.titles,
        [
            'Alternar reemplazar (Ctrl+H)',
            'Coincidir mayúsculas/minúsculas (Alt+C)',
            'Anterior (Shift+F3)',
            'Siguiente (F3)',
            'Cerrar (Esc)',
            'Reemplazar (Enter)',
            'Reemplazar todo',
        ].sort(),
    );

    // A new query: case-insensitive, current = the first match at or after the cursor.
    await chord(page, ['Control'], 'KeyA');
    await page.keyboard.type('alpha');
    assert.equal(await findCount(), '1/4');
    assert.equal(await page.$$eval('.cm-find-match', (n) => n.length), 3, 'the others marked');
    const steps = [
        [[], 'Enter', '2/4'],
        [[], 'F3', '3/4'],
        [['Control'], 'KeyG', '4/4'],
        [[], 'Enter', '1/4'],
        [['Shift'], 'Enter', '4/4'],
        [['Shift'], 'F3', '3/4'],
    ];
    for (const [mods, key, expected] of steps) {
        await chord(page, mods, key);
        assert.equal(await findCount(), expected, `${[...mods, key].join('+')}`);
    }
    // Alt+C: case-sensitive; the current match moves on to the next "alpha" after "ALPHA".
    await chord(page, ['Alt'], 'KeyC');
    assert.equal(await findCount(), '2/2');
    // Off again: all four, the current one still the last "alpha".
    await chord(page, ['Alt'], 'KeyC');
    assert.equal(await findCount(), '4/4');

    await page.keyboard.type('z');
    assert.equal(await findCount(), 'Sin resultados');
    await page.keyboard.press('Backspace');
    await chord(page, ['Control'], 'KeyA');
    await page.keyboard.press('Backspace');
    assert.equal(await findCount(), '');

    // Replace: Enter in the replace field replaces the current match and moves on.
    await page.keyboard.type('ALPHA');
    assert.equal(await findCount(), '4/4', 'the current match stays the one selected');
    await page.keyboard.press('Enter');
    assert.equal(await findCount(), '1/4');
    await page.click('.sc-find-replace');
    await page.keyboard.type('gamma');
    await page.keyboard.press('Enter');
    assert.equal(await editorText(page), 'beta\ngamma alpha ALPHA beta\nalpha');
    assert.equal(await findCount(), '1/3');
    await page.click('.sc-find-panel button[title="Reemplazar todo"]');
    assert.equal(await findCount(), '3 reemplazos');
    assert.equal(await editorText(page), 'beta\ngamma gamma gamma beta\ngamma');
    await waitForText(page, '.sc-find-count', 'Sin resultados', 5000);

    // Escape closes the panel and removes the marks; the editor has the focus again.
    await page.click('.sc-find-query');
    await chord(page, ['Control'], 'KeyA');
    await page.keyboard.type('gamma');
    // The selection was left on the second word of line 2, where the current match was.
    assert.equal(await findCount(), '2/4');
    await page.keyboard.press('Escape');
    await waitShown(page, '.sc-find-panel', false);
    assert.equal(await page.$$eval('.cm-find-match', (n) => n.length), 0);
    // The last current match is still selected: typing replaces it.
    await page.keyboard.type('delta');
    assert.equal(await editorText(page), 'beta\ngamma delta gamma beta\ngamma');

    // Ctrl+F from the editor opens it again, the query field focused.
    await chord(page, ['Control'], 'KeyF');
    await waitShown(page, '.sc-find-panel');
    assert.equal(await page.evaluate(() => document.activeElement?.className), 'sc-find-query');
    await chord(page, ['Control'], 'KeyA');
    await page.keyboard.type('gamma');
    assert.equal(await page.$$eval('.cm-find-match', (n) => n.length), 2);
    // Escape with the focus back in the editor closes it as well.
    await page.click('#sc-editor .cm-content');
    await page.keyboard.press('Escape');
    await waitShown(page, '.sc-find-panel', false);
    assert.equal(await page.$$eval('.cm-find-match', (n) => n.length), 0);
    await chord(page, ['Control'], 'KeyF');
    await page.click('.sc-find-panel button[title="Cerrar (Esc)"]');
    await waitShown(page, '.sc-find-panel', false);
});

test('Tidy, comment continuation, Tab and Shift-Tab', limits, async (t) => {
    await t.test('Tidy breaks after "{" and re-indents every line', async () => {
        await typeScript(page, 'task {\nx = 1;\nif (a) { b = 1; }\nwhile (c) { }');
        // The editor indents while typing; unindent two lines to leave a mess for Tidy.
        await page.keyboard.press('Enter');
        await page.keyboard.type('}');
        await chord(page, ['Control'], 'Home');
        await page.keyboard.press('ArrowDown');
        await page.keyboard.type('      ');
        const before = await editorText(page);
        assert.notEqual(before.split('\n')[1], '\tx = 1;');
        await page.click('#btn-tidy');
        assert.equal(
            await editorText(page),
            'task {\n\tx = 1;\n\tif (a) {\n\t\tb = 1; }\n\twhile (c) { }\n}',
        );
        assert.equal(await page.$eval('#btn-tidy', (b) => b.title), 'Indentar todo el código');
    });

    const ENTER_CASES = [
        ['a line comment continues', '    // note', '    // note\n    // '],
        ['a code line does not', 'x = 1;', 'x = 1;\n'],
        ['a "//" inside a block comment does not', '/* a\n// b', '/* a\n// b\n'],
    ];
    for (const [name, typed, expected] of ENTER_CASES) {
        await t.test(`Enter: ${name}`, async () => {
            await typeScript(page, typed);
            await page.keyboard.press('Enter');
            const text = await editorText(page);
            // A normal Enter may indent the new line; it never adds "//".
            assert.equal(text.replace(/[ \t]+$/, ''), expected.replace(/[ \t]+$/, ''));
            if (expected.endsWith('// ')) assert.equal(text, expected);
        });
    }

    await t.test(
        'Tab inserts a tab or indents the selected lines; Shift-Tab unindents',
        async () => {
            await typeScript(page, 'a = 1;\nb = 2;');
            await chord(page, ['Control'], 'Home');
            await page.keyboard.press('ArrowRight');
            await page.keyboard.press('Tab');
            assert.equal(await editorText(page), 'a\t = 1;\nb = 2;');
            await chord(page, ['Control'], 'KeyZ');
            assert.equal(await editorText(page), 'a = 1;\nb = 2;');
            await chord(page, ['Control'], 'KeyA');
            await page.keyboard.press('Tab');
            assert.equal(await editorText(page), '\ta = 1;\n\tb = 2;');
            await page.keyboard.press('Tab');
            await chord(page, ['Shift'], 'Tab');
            assert.equal(await editorText(page), '\ta = 1;\n\tb = 2;');
            await chord(page, ['Shift'], 'Tab');
            assert.equal(await editorText(page), 'a = 1;\nb = 2;');
        },
    );
});

function editorPlace() {
    return page.evaluate(() => {
        const editor = document.querySelector('.cm-editor');
        const box = editor.getBoundingClientRect();
        const dialog = editor.closest('.sc-editor-fullscreen');
        return {
            inCard: editor.closest('#sc-editor') !== null,
            inDialog: dialog !== null,
            dialog: dialog && dialog.getBoundingClientRect().toJSON(),
            editorHeight: box.height,
            window: { width: innerWidth, height: innerHeight },
        };
    });
}

test('full screen: the dialog, the button, and a click outside', limits, async () => {
    await typeScript(page, 'int x;');
    const button = '#btn-expand-editor';
    const buttonState = () => page.$eval(button, (b) => [b.textContent, b.title]);
    assert.deepEqual(await buttonState(), ['⤢', 'Pantalla completa']);

    await page.click(button);
    let place = await editorPlace();
    assert.equal(place.inDialog, true);
    assert.equal(place.inCard, false);
    const { width, height } = place.window;
    assert.ok(
        Math.abs(place.dialog.width - Math.min(width * 0.96, 1600)) <= 1,
        `dialog ${place.dialog.width}px wide in a window of ${width}px`,
    );
    assert.ok(
        Math.abs(place.dialog.height - height * 0.92) <= 1,
        `dialog ${place.dialog.height}px high in a window of ${height}px`,
    );
    assert.ok(place.editorHeight > height * 0.6, 'the editor fills the dialog');
    assert.deepEqual(await buttonState(), ['✕', 'Minimizar']);
    // The same document, still editable.
    await page.keyboard.type('\nint y;');
    assert.equal(await editorText(page), 'int x;\nint y;');

    // A click on the backdrop (outside the dialog) puts the editor back.
    await page.mouse.click(3, 3);
    place = await editorPlace();
    assert.equal(place.inCard, true);
    assert.equal(await page.$('.sc-editor-fullscreen'), null);
    assert.deepEqual(await buttonState(), ['⤢', 'Pantalla completa']);

    // Opened again, the button closes it.
    await page.click(button);
    assert.equal((await editorPlace()).inDialog, true);
    await page.click(button);
    place = await editorPlace();
    assert.equal(place.inCard, true);
    assert.equal(await page.$('.sc-editor-backdrop'), null);
    assert.equal(await editorText(page), 'int x;\nint y;');
    // The tools are back on the card.
    assert.equal(await page.$eval(button, (b) => b.closest('#sc-editor') !== null), true);
});

test('compile errors: marks, toast, navigator moves and the line tooltip', limits, async () => {
    await typeScript(page, 'int a;\ntask {\na = b + c;\ndelay(1);\nc = 2;\n}');
    const source = await editorText(page);
    const { errors } = compileWithCli(source);
    // Two errors on line 3, one on line 5 (as the same compiler library says).
    assert.deepEqual(
        errors.map((e) => e.line),
        [3, 3, 5],
    );
    await page.click('#btn-compile');
    await waitForText(page, '#sc-status', '✗ 3 errores');
    assert.equal(await textOf(page, '#sc-error-toast'), '✗ 3 errores de compilación');
    assert.deepEqual(
        await page.$$eval('.cm-lineNumbers .cm-error-gutter-line', (n) =>
            n.map((e) => e.textContent.trim()),
        ),
        ['3', '5'],
    );
    const nav = '#sc-error-nav';
    const count = () => textOf(page, '#sc-error-nav-count');
    const activeLine = () => textOf(page, '.cm-lineNumbers .cm-activeLineGutter');
    const tooltip = () =>
        page.evaluate(() => document.querySelector('.cm-error-tooltip')?.textContent ?? null);
    assert.equal(await count(), '0/2');
    const onLine3 = errors.filter((e) => e.line === 3).map((e) => e.message);
    const moves = [
        ['Siguiente error', '1/2', '3', onLine3.join(' / ')],
        ['Siguiente error', '2/2', '5', errors[2].message],
        ['Siguiente error', '1/2', '3', onLine3.join(' / ')],
        ['Error anterior', '2/2', '5', errors[2].message],
        ['Error anterior', '1/2', '3', onLine3.join(' / ')],
    ];
    for (const [title, expectedCount, line, messages] of moves) {
        await page.click(`${nav} button[title="${title}"]`);
        assert.equal(await count(), expectedCount, title);
        assert.equal(await activeLine(), line, `${title}: the cursor's line`);
        assert.equal(await tooltip(), messages, `${title}: the tooltip`);
    }
    // The cursor on an unmarked line: no tooltip.
    await page.keyboard.press('ArrowUp');
    assert.equal(await tooltip(), null);
    // The toast goes after 5 s; an edit clears the marks and hides the navigator.
    await waitShown(page, '#sc-error-toast', false, 10000);
    await page.keyboard.type(' ');
    assert.equal(await page.$$eval('.cm-error-gutter-line', (n) => n.length), 0);
    await waitShown(page, nav, false);
});

test('bracket colours skip comments and strings and survive an extra ")"', limits, async () => {
    await typeScript(page, 'x = f((a) /* ( */ + "(" )) + m[(1)];');
    const marks = await page.$$eval('.cm-content [class*="cm-bracket-"]', (nodes) =>
        nodes.map((n) => [
            n.textContent,
            [...n.classList].find((c) => c.startsWith('cm-bracket-')),
            getComputedStyle(n).color,
        ]),
    );
    // The dark theme (a fresh profile) with its three depth colours.
    assert.deepEqual(marks, [
        ['(', 'cm-bracket-depth-0', 'rgb(255, 215, 0)'],
        ['(', 'cm-bracket-depth-1', 'rgb(218, 112, 214)'],
        [')', 'cm-bracket-depth-1', 'rgb(218, 112, 214)'],
        [')', 'cm-bracket-depth-0', 'rgb(255, 215, 0)'],
        [')', 'cm-bracket-unmatched', 'rgb(255, 59, 48)'],
        ['[', 'cm-bracket-depth-0', 'rgb(255, 215, 0)'],
        ['(', 'cm-bracket-depth-1', 'rgb(218, 112, 214)'],
        [')', 'cm-bracket-depth-1', 'rgb(218, 112, 214)'],
        [']', 'cm-bracket-depth-0', 'rgb(255, 215, 0)'],
    ]);
});
