// What the Dashboard shows, and what it should show for a status the simulator reported. The
// label tables are the product's documented texts, written out here on purpose: the tests do
// not take them from the page's own code.
import { waitFor } from './harness.mjs';

const MODELS = {
    0: 'IP68 PROTO',
    1: 'IP68 V0',
    2: 'DIN V0',
    3: 'IP68 V1',
    4: 'DIN V1',
    5: 'IP68 V2',
    6: 'DIN V2',
};
const EXPANSION = {
    1: 'Medidor de energía',
    2: 'SDI-12',
    3: 'RS-485',
    5: 'Salidas',
    7: 'Entradas',
    8: 'Entradas analógicas',
    9: 'Salidas diferenciales',
    15: 'Libre',
};
const BATTERY = { 0: 'Cargando', 1: 'Carga completa', 2: 'Sin alimentación', 3: 'Otro' };
const WAN_MODULES = {
    0: 'BG96',
    1: 'BG95-M3',
    2: 'EG91',
    3: 'EG915U',
    4: 'LoRa (RAK3172)',
    7: 'Sin módulo WAN',
    8: 'Módem (detectando modelo)',
    9: 'LoRa (detectando modelo)',
};
const BUSES = {
    1: 'TCP/IP',
    2: 'TCP/IP',
    3: 'RS485',
    4: 'RS485',
    10: 'RS485',
    11: 'RS485',
    5: 'BLE',
    6: 'SDI-12',
    7: 'SDI-12',
};
const SYNC = {
    0: 'Sin sincronización horaria',
    1: 'Sincronizado con NTP',
    2: 'Sincronizado manual',
};

/** 5000 → "v5.0.00". */
export function versionText(version) {
    const digits = String(version).padStart(4, '0');
    return `v${digits[0]}.${digits[1]}.${digits.slice(2, 4)}`;
}

/** An IPv4 address kept as a number, lowest byte first; 0 is "—". */
function dotted(ip) {
    if (!ip) return '—';
    return [0, 8, 16, 24].map((shift) => (ip >>> shift) & 0xff).join('.');
}

/** "dd/mm/yyyy hh:mm:ss" as milliseconds (the clock's own zone does not matter here). */
function clockMs(text) {
    const m = /^(\d\d)\/(\d\d)\/(\d{4}) (\d\d):(\d\d):(\d\d)$/.exec(text ?? '');
    return m ? Date.UTC(+m[3], +m[2] - 1, +m[1], +m[4], +m[5], +m[6]) : NaN;
}

const TEXT_IDS = [
    'dash-model',
    'dash-fw',
    'side-model',
    'side-fw',
    'dash-battery',
    'dash-battery-note',
    'dash-time',
    'dash-tz',
    'dash-sync',
    'dash-mqtt',
    'dash-script',
    'dash-ext0',
    'dash-ext1',
    'dash-lan-state',
    'dash-lan-detail',
    'dash-lan-ip',
    'dash-lan-mac',
    'dash-lan-signal-value',
    'dash-wan-state',
    'dash-wan-detail',
    'dash-wan-module',
    'dash-wan-imei',
    'dash-wan-imsi',
    'dash-wan-row2-label',
    'dash-wan-row2-value',
    'dash-wan-row3-label',
    'dash-wan-row3-value',
];

/**
 * The Dashboard as shown: the texts by element id (null for a value in a hidden row), the
 * software inputs, whether the LAN "Señal" row shows, and the slave chips.
 */
export function readDashboard(page) {
    return page.evaluate((ids) => {
        const shown = {};
        for (const id of ids) {
            const node = document.getElementById(id);
            const hidden = node === null || node.closest('[hidden]') !== null;
            shown[id] = hidden ? null : node.textContent.trim();
        }
        shown['dash-sw-title'] = document.getElementById('dash-sw-title')?.value ?? null;
        shown['dash-sw-version'] = document.getElementById('dash-sw-version')?.value ?? null;
        shown['dash-lan-signal-row'] = shown['dash-lan-signal-value'] !== null;
        shown.chips = [...document.querySelectorAll('#dash-slave-map .chip-text')].map((n) =>
            n.textContent.trim(),
        );
        return shown;
    }, TEXT_IDS);
}

/**
 * The differences between what the page shows and what it should show for the simulator's
 * `status`, its `info` module and its `slaves` map; `fixed` adds texts a set-up must
 * show (a boolean for `dash-lan-signal-row`, null for a hidden row). Empty when they agree.
 */
export function dashboardDiff(shown, { status, info, slaves }, fixed = {}) {
    const model = MODELS[status.model];
    const version = versionText(status.version);
    const modem = status.info_modem ?? {};
    const expected = {
        'dash-model': model,
        'dash-fw': version,
        'side-model': `NodeQ ${model}`,
        'side-fw': `Firmware ${version}`,
        'dash-battery': `${status.battery.percentage}%`,
        'dash-battery-note': BATTERY[status.battery.status],
        'dash-sync': SYNC[status.time.sync_source],
        'dash-mqtt':
            status.mqtt_status === 2
                ? 'Conectado'
                : status.mqtt_status === 1
                  ? 'Conectando'
                  : 'Desconectado',
        'dash-script': status.script_running ? 'Ejecutando' : 'Detenido',
        'dash-ext0': EXPANSION[status.module.ext0],
        'dash-ext1': EXPANSION[status.module.ext1],
        'dash-lan-ip': dotted(status.info_sta.ip),
        'dash-lan-mac': status.info_sta.mac || '—',
        'dash-wan-module': WAN_MODULES[modem.module_type],
        'dash-wan-imei': modem.imei ?? null,
        'dash-wan-imsi': modem.imsi ?? null,
        'dash-sw-title': info.title,
        'dash-sw-version': info.version,
        ...fixed,
    };
    const diff = [];
    for (const [id, want] of Object.entries(expected)) {
        if (shown[id] !== want) {
            diff.push(
                `${id}: shows ${JSON.stringify(shown[id])}, expected ${JSON.stringify(want)}`,
            );
        }
    }
    // The device clock, read a moment apart by the page and by the test.
    const drift = Math.abs(clockMs(shown['dash-time']) - clockMs(status.time.ts));
    if (!(drift <= 10000)) {
        diff.push(
            `dash-time: shows ${JSON.stringify(shown['dash-time'])}, device ${status.time.ts}`,
        );
    }
    // Signal texts: "{dBm} dBm ({quality})" with the quality of that value.
    for (const id of ['dash-lan-signal-value', 'dash-wan-row2-value']) {
        const text = shown[id];
        if (
            text === null ||
            (id === 'dash-wan-row2-value' && shown['dash-wan-row2-label'] !== 'Señal')
        ) {
            continue;
        }
        const m = /^(-?\d+) dBm \((buena señal|señal regular|señal débil)\)$/.exec(text);
        const dbm = m ? Number(m[1]) : NaN;
        const quality = dbm >= -60 ? 'buena señal' : dbm >= -75 ? 'señal regular' : 'señal débil';
        if (!m || m[2] !== quality) diff.push(`${id}: "${text}" is not a signal text`);
    }
    // Rows whose values come straight from the device's WAN record.
    // A LoRa module not switched on since boot has no DevEUI yet: the page shows "—".
    const deveui = modem.deveui ?? '—';
    if (shown['dash-wan-row2-label'] === 'DevEUI' && shown['dash-wan-row2-value'] !== deveui) {
        diff.push(`DevEUI: shows ${shown['dash-wan-row2-value']}, device ${deveui}`);
    }
    if (
        shown['dash-wan-row3-label'] === 'IP celular' &&
        shown['dash-wan-row3-value'] !== modem.ip
    ) {
        diff.push(`IP celular: shows ${shown['dash-wan-row3-value']}, device ${modem.ip}`);
    }
    // One chip per slave slot: its bus, or "libre" for a free slot.
    const chips = slaves.map((slave) =>
        slave === null || slave.iface === 0
            ? 'libre'
            : (BUSES[slave.iface] ?? `Iface ${slave.iface}`),
    );
    if (JSON.stringify(shown.chips) !== JSON.stringify(chips)) {
        diff.push(
            `slave map: shows ${JSON.stringify(shown.chips)}, device ${JSON.stringify(slaves)}`,
        );
    }
    return diff;
}

/**
 * Waits until the Dashboard agrees with the simulator's status read at that moment (the
 * page polls every 3 s, the simulator moves on every tick); on timeout, the last difference.
 */
export async function waitForDashboardMatch(page, device, fixed, timeoutMs = 20000) {
    let diff = [];
    try {
        await waitFor(
            async () => {
                const shown = await readDashboard(page);
                const [status, info, slaves] = await Promise.all([
                    device.status(),
                    device.config('info'),
                    device.get('slaves'),
                ]);
                diff = dashboardDiff(shown, { status, info, slaves }, fixed);
                return diff.length === 0;
            },
            'the Dashboard to match the simulator',
            timeoutMs,
        );
    } catch (error) {
        throw new Error(`${error.message}; still different:\n  ${diff.join('\n  ')}`);
    }
}
