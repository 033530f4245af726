// Screenshots of the Calendar page (with its event dialog) and of the Firmware page (idle, then
// an update from a URL under way), on a device of their own: older firmware, so the packaged
// image is offered, and a script with calendar variables and local events of every repetition.
import { randomBytes } from 'node:crypto';

import { CALENDAR_TIME_ZONE, localEventRecord, localSeconds } from './calendar.mjs';
import { firmwareImage, startFirmwareServer } from './firmware.mjs';
import { waitFor } from './harness.mjs';
import { openPage } from './pages.mjs';
import { uploadScript } from './script.mjs';
import { startSim } from './sim.mjs';
import {
    clickDialogButton,
    loginTcp,
    typeInto,
    waitForDialog,
    waitForText,
    waitShown,
} from './ui.mjs';

const SCRIPT = [
    'calendar float consigna = 20.0;',
    'calendar int modo = 1;',
    'calendar uint riego = 0;',
    'telemetry float salida;',
    'task { salida = consigna * modo; delay(1000); }',
].join('\n');

/** Shoots calendar.png, dialog-event.png, firmware.png and firmware-progress.png. */
export async function shootCalendarAndFirmware(served, shootPage) {
    const password = randomBytes(6).toString('hex');
    const device = await startSim(password, [
        '--tick-ms',
        '250',
        '--seed',
        '7',
        '--firmware-version',
        '4900',
    ]);
    let server = null;
    try {
        await device.login(password);
        const compiled = await uploadScript(device, SCRIPT);
        const at = Object.fromEntries(compiled.calendar.map((v) => [v.name, v.address]));
        const event = (address, type, value, start, end, period = 0, until = 0) =>
            localEventRecord({
                address,
                type,
                value,
                start: localSeconds(start),
                end: localSeconds(end),
                period,
                until: until === 0 ? 0 : localSeconds(`${until}T00:00`),
            });
        await device.post('config/script', {
            script: {
                enable_calendar: 2,
                local_calendar: [
                    event(
                        at.consigna,
                        'float',
                        21.5,
                        '2026-03-10T14:00',
                        '2026-03-10T16:00',
                        7,
                        '2026-06-30',
                    ),
                    event(at.modo, 'int', 2, '2026-03-09T08:00', '2026-03-09T09:30', 1),
                    event(at.riego, 'uint', 1, '2026-03-11T06:00', '2026-03-11T06:45', 3),
                    event(at.modo, 'int', 0, '2026-04-02T00:00', '2026-04-03T00:00'),
                ],
            },
        });

        const page = await served.newPage();
        await page.emulateTimezone(CALENDAR_TIME_ZONE);
        await page.evaluate(() => document.fonts.ready);
        await loginTcp(page, device.host, password);
        await waitShown(page, '#versionMismatchModal');
        await clickDialogButton(page, 'Conectar y actualizar más tarde');
        await waitShown(page, '#versionMismatchModal', false);

        // Calendar: the four events, then the dialog editing the weekly one.
        await openPage(page, 'eventos');
        await waitFor(
            async () => (await page.$$('#ev-rows .ev-edit')).length === 4,
            'the Calendar page to list the four events',
        );
        await shootPage(page, 'calendar.png');
        // Rows go by start: the weekly event is the second.
        await (await page.$$('#ev-rows .ev-edit'))[1].click();
        await waitForDialog(page, 'Editar evento');
        await shootPage(page, 'dialog-event.png');
        await page.click('#btn-ev-cancel');
        await waitShown(page, '#ev-dialog', false);

        // Firmware: the cards of a TCP/IP session, then a download under way.
        await openPage(page, 'maintenance', 1);
        await waitShown(page, '#btn-fw-latest');
        await shootPage(page, 'firmware.png');
        server = await startFirmwareServer(firmwareImage(5000, 512), { pauseMs: 400 });
        await typeInto(page, '#fw-url-input', server.url);
        await page.click('#btn-ota-url');
        await waitForText(page, '#ota-prog-pct', /^[4-6]\d%$/, 30000);
        // The bar has finished moving to the percentage shown.
        await waitFor(
            () =>
                page.$eval('#ota-prog-bar', (bar) => {
                    const track = bar.parentElement.getBoundingClientRect().width;
                    const want = (track * parseFloat(bar.style.width)) / 100;
                    return Math.abs(bar.getBoundingClientRect().width - want) < 1;
                }),
            'the progress bar to settle',
        );
        await shootPage(page, 'firmware-progress.png');
        await page.close();
    } finally {
        server?.close();
        await device.stop();
    }
}
