// Screenshots of the Log, Clonar eventos, Crash log and Debug pages and of the Script page
// (dark and light editor, the variable selection dialog), each taken once it shows what the
// device holds.
import path from 'node:path';

import { openPage, saveAs } from './pages.mjs';
import { uploadScript } from './script.mjs';
import { chooseFile, clickDialogButton, typeInto, waitForDialog, waitForText } from './ui.mjs';

/** A script that looks like a real one: a BLE sensor, telemetry, a function and a task. */
export const SHOT_SCRIPT = `// Estación de bombeo norte: nivel del tanque, caudal y bomba
const NIVEL_ALTO = 85;
const NIVEL_BAJO = 20;

slave(ble, AABBCCDDEEFF, 60) {
    float temp_tanque = query(efento, temperature);
}

telemetry int nivel;
telemetry float caudal;
attribute int arranques;
int bomba;

function actualizar_bomba(int n) {
    if (n > NIVEL_ALTO) {
        bomba = 0;
    }
    if (n < NIVEL_BAJO) {
        bomba = 1;
        arranques = arranques + 1;
    }
}

task {
    nivel = nivel + 1;
    caudal = caudal + 0.5;
    actualizar_bomba(nivel);
    delay(1000);
}`;

/** Puts SHOT_SCRIPT on the device, running, as "Compilar y aplicar" would. */
export async function prepareScriptDevice(device) {
    await uploadScript(device, SHOT_SCRIPT);
}

/** The Log page, an export of 120 entries chosen in Clonar eventos, the Crash log, Debug. */
export async function shootLogPages(page, shoot, dir) {
    await openPage(page, 'log');
    await waitForText(page, '#log-total-label', /^\d+ registros$/, 15000);
    await waitForText(page, '#log-status', /^(Listo|)$/, 15000);
    await shoot('log.png');

    const file = path.join(dir, 'rtu-log_1-120.csv');
    await typeInto(page, '#log-from', '1');
    await typeInto(page, '#log-to', '120');
    await page.click('#btn-download-range');
    await saveAs(page, file);
    await waitForText(page, '#log-status', /^(Descargado|)$/, 15000);
    await openPage(page, 'maintenance', 2);
    await page.waitForSelector('#btn-clone-browse');
    await chooseFile(page, '#btn-clone-browse', file);
    await waitForText(page, '#clone-status', '120 registro(s) listos para importar.');
    await shoot('clone-log.png');

    await openPage(page, 'maintenance', 3);
    await waitForText(page, '#crash-page-label', /^Página 1 de \d+$/, 15000);
    await shoot('crash-log.png');

    await openPage(page, 'maintenance', 0);
    await page.waitForSelector('#debug-timeout');
    await typeInto(page, '#debug-timeout', '300');
    await page.click('.debug-timeout button');
    await page.click('#debug-play');
    await waitForText(page, '#debug-conn-state', 'Conectado');
    await page.waitForFunction(
        () => document.querySelector('#debug-console').consoleText().split('\n').length > 16,
        { timeout: 60000, polling: 250 },
    );
    await shoot('debug.png');
    await page.click('#debug-stop');
}

/** The Script page in both editor themes, and the viewer's selection dialog. */
export async function shootScriptPage(page, shoot) {
    await openPage(page, 'script');
    await waitForText(page, '#sc-status', '✓ Script recuperado del dispositivo', 15000);
    const dark = (await page.$eval('#btn-theme-toggle', (b) => b.title)) === 'Cambiar a tema claro';
    await shoot(dark ? 'script-dark.png' : 'script-light.png');
    await page.click('#btn-theme-toggle');
    await shoot(dark ? 'script-light.png' : 'script-dark.png');
    await page.click('#btn-theme-toggle');

    await page.click('#btn-viewer-choose');
    await waitForDialog(page, 'Selección de variables a visualizar');
    // The named variables of the script, some of them chosen.
    // (A click redraws the list: each row is looked up again.)
    for (let i = 0; i < 3; i++) {
        await page.evaluate((n) => {
            document.querySelectorAll('#sc-viewer-chooser .sc-var-row')[n]?.click();
        }, i);
    }
    await shoot('script-variables-dialog.png');
    await clickDialogButton(page, 'Cerrar');
}
