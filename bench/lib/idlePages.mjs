// The pages the idle benchmarks open, and how: a key is a sidebar section ("io"), optionally
// a tab of it ("communications#2", the third tab), optionally offline ("io:offline": the
// login screen's offline session instead of the simulator).
import { openPage } from '../../tests/e2e/lib/pages.mjs';
import { clickDialogButton, loginTcp, waitForDialog, waitForText, waitShown } from '../../tests/e2e/lib/ui.mjs';

/**
 * Every section as the sidebar opens it, connected; the Communications tabs that read an
 * indicator of their own (Módem, MQTT, LoRa; LAN is the section's first); offline, the
 * pages whose connected form reads the device periodically.
 */
export const IDLE_PAGES = [
    'dashboard',
    'io',
    'communications',
    'communications#2',
    'communications#4',
    'communications#5',
    'log',
    'sms',
    'eventos',
    'script',
    'maintenance',
    'dashboard:offline',
    'io:offline',
    'script:offline',
];

/** The small running script the simulator holds: the Script page's viewer reads its variables. */
export const IDLE_SCRIPT =
    'telemetry int nivel;\ntelemetry float caudal;\nint bomba;\ntask { nivel = nivel + 1; delay(1000); }';

/** Parses a page key. */
export function pageOf(key) {
    const match = /^([a-z]+)(?:#(\d+))?(:offline)?$/.exec(key);
    if (match === null) throw new Error(`unknown page key ${key}`);
    return { section: match[1], tab: Number(match[2] ?? 0), offline: match[3] !== undefined };
}

/**
 * Logs `page` (at the login screen) in to `host` (or offline) and opens page `key`. The
 * connected Script page shows the viewer with every variable selected (it reads them each
 * second; its chart closed).
 */
export async function onPage(page, key, host, password) {
    const { section, tab, offline } = pageOf(key);
    if (offline) {
        await page.click('#btn-login-offline');
        await waitShown(page, '#frame');
    } else {
        await loginTcp(page, host, password);
    }
    await openPage(page, section, tab);
    if (section === 'script' && !offline) {
        await waitForText(page, '#sc-status', /Script recuperado/, 30000);
        await page.click('#btn-viewer-choose');
        await waitForDialog(page, 'Selección de variables a visualizar');
        await page.evaluate(() =>
            [...document.querySelectorAll('#sc-viewer-chooser button')]
                .find((b) => b.textContent === 'Seleccionar todas')
                ?.click(),
        );
        await clickDialogButton(page, 'Cerrar');
    }
}
