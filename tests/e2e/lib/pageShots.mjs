// Screenshots of the device pages (I/O, the six Communications tabs, SMS), each taken once it
// shows the device's values and its indicator has settled on the state the device is in.
import { openPage } from './pages.mjs';
import { waitForText } from './ui.mjs';

/** Settings that give every page something to show: MQTT to ThingsBoard, Bluetooth, NTP, SMS. */
export async function prepareCommsDevice(device) {
    await device.post('config/sms', {
        sms: {
            phones: ['+5491155550101', '+5491155550102'],
            messages: ['Bomba 1 detenida', 'Nivel alto en tanque norte', 'Corte de energía'],
            incoming: 1,
        },
    });
    await device.post('config/mqtt', {
        mqtt: {
            iface: 1,
            format: 2,
            uri: 'mqtts://tb.estacion-norte.com:8883',
            user: 'Xk93hQ2vLp7Rt',
            client_id: 'Xk93hQ2vLp7Rt',
            watchdog: 10,
            telemetry_topic: 'v1/devices/me/telemetry',
            attribute_topic: 'v1/devices/me/attributes',
            rpc_topic: 'v1/devices/me/rpc/request/+',
        },
    });
    await device.post('config/bt', { bluetooth: { enabled: 1, name: 'Estacion-Norte' } });
    await device.post('config/ntp', { ntp: { iface: 1 } });
}

/** A LoRa device switched on with its OTAA keys, so that its radio joins. */
export async function prepareLoraDevice(device) {
    await device.post('config/lora', {
        lora: {
            on_at_startup: 1,
            band: 5,
            activation: 1,
            class: 0,
            datarate: 3,
            adr: 1,
            txpower: 14,
            mask: 2,
            appeui: '70B3D57ED0000001',
            appkey: '2B7E151628AED2A6ABF7158809CF4F3C',
        },
    });
}

const TABS = [
    {
        tab: 0,
        file: 'comms-lan.png',
        status: 'wifi-status',
        text: '#wifi-conn-text',
        shows: 'Ethernet conectado',
    },
    { tab: 1, file: 'comms-serial.png', status: 'serial-status' },
    {
        tab: 2,
        file: 'comms-modem.png',
        status: 'modem-status',
        text: '#modem-conn-text',
        shows: 'BG95-M3 · Conectado',
    },
    {
        tab: 3,
        file: 'comms-bt-ntp.png',
        status: 'bt-ntp-status',
        text: '#ntp-conn-text',
        shows: 'Sincronizado',
    },
    {
        tab: 4,
        file: 'comms-mqtt.png',
        status: 'mqtt-status',
        text: '#mqtt-conn-text',
        shows: 'Conectado',
    },
];

/** Waits until tab `tab`'s load ended and its indicator shows `shows`. */
async function settle(page, { status, text, shows }) {
    if (text) await waitForText(page, text, shows, 30000);
    await waitForText(page, `#${status}`, /^(Listo|)$/, 15000);
}

/** The first five tabs of the logged-in `page`, one file each through `shoot(name)`. */
export async function shootCommsTabs(page, shoot) {
    for (const t of TABS) {
        await openPage(page, 'communications', t.tab);
        await settle(page, t);
        await shoot(t.file);
    }
}

/** The LoRa tab of a page logged in to a LoRa device. */
export async function shootLoraTab(page, shoot) {
    await openPage(page, 'communications', 5);
    await settle(page, { status: 'lora-status', text: '#lora-conn-text', shows: 'Unido' });
    await waitForText(page, '#lora-deveui-note', '', 15000);
    await shoot('comms-lora.png');
}

/** The I/O page once it shows live values, and the SMS page with the device's messages. */
export async function shootIoAndSms(page, shoot) {
    await openPage(page, 'io');
    await waitForText(page, '#din-pill-0', /^(ON|OFF)$/, 15000);
    await waitForText(page, '#ain-value-0', /^\d+\.\d\d (V|mA)$/, 15000);
    await waitForText(page, '#io-status', /^(Listo|)$/, 15000);
    await shoot('io.png');
    await openPage(page, 'sms');
    await waitForText(page, '#messages-list', /Corte de energía/, 15000);
    await waitForText(page, '#sms-status', /^(Listo|)$/, 15000);
    await shoot('sms.png');
}
