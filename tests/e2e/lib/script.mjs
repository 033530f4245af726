// Scripts for the end-to-end tests: compiled by the same compiler the app uses (`ostrelc`,
// the command-line face of `script_compile`) and put on a simulated device through its own
// API, so a page under test finds a device that already runs a program.
import { spawnSync } from 'node:child_process';
import path from 'node:path';

import { binDir } from './harness.mjs';
import { openPage } from './pages.mjs';
import { loginTcp } from './ui.mjs';

/** The object `script_compile` gives for `source`: errors, tables and the upload `fields`. */
export function compileWithCli(source) {
    const run = spawnSync(path.join(binDir, 'ostrelc'), ['--json', '-'], { input: source });
    if (run.error) throw run.error;
    return JSON.parse(run.stdout.toString('utf8'));
}

/**
 * Compiles `source` and writes its upload fields, `run` 1 and the fields of `extra` into the
 * device's script module; the compile result. Throws when the source does not compile.
 */
export async function uploadScript(sim, source, extra = {}) {
    const compiled = compileWithCli(source);
    if (!compiled.success) {
        throw new Error(`the test script does not compile: ${JSON.stringify(compiled.errors)}`);
    }
    await sim.post('config/script', { script: { ...compiled.fields, run: 1, ...extra } });
    return compiled;
}

/** Logs in over TCP/IP and opens the Script page; resolves once its editor is drawn. */
export async function openScriptPage(page, host, password) {
    await loginTcp(page, host, password);
    await openPage(page, 'script');
    await page.waitForSelector('#sc-editor .cm-content');
}

/** Presses `key` while holding `modifiers` (e.g. ['Control', 'Shift']). */
export async function chord(page, modifiers, key) {
    for (const m of modifiers) await page.keyboard.down(m);
    await page.keyboard.press(key);
    for (const m of [...modifiers].reverse()) await page.keyboard.up(m);
}

/** Empties the editor as a user does: click, select all, delete. */
export async function clearEditor(page) {
    await page.click('#sc-editor .cm-content');
    await chord(page, ['Control'], 'KeyA');
    await page.keyboard.press('Backspace');
}

/**
 * Replaces the editor's text by typing it line by line. Whatever the completion list offers
 * is dismissed, so Enter only breaks the line (the editor's own indentation still applies).
 */
export async function typeScript(page, text) {
    await clearEditor(page);
    const lines = text.split('\n');
    for (const [i, line] of lines.entries()) {
        await page.keyboard.type(line);
        await page.keyboard.press('Escape');
        if (i < lines.length - 1) await page.keyboard.press('Enter');
    }
}

/** The editor's text as drawn, line by line (on its card or in full screen). */
export function editorText(page) {
    return page.$eval('.cm-content', (n) =>
        [...n.querySelectorAll('.cm-line')].map((l) => l.textContent).join('\n'),
    );
}
