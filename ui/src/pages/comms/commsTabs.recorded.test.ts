// The MQTT, LoRa and Bluetooth / NTP tabs' readers against what the real core and simulator
// answered (tests/answer-fixtures/commsTabs.json).
import { describe, expect, it } from 'vitest';
import { DeviceConstants as C } from '../../generated/deviceConstants';
import { LORA_STATUS_LABELS } from '../../model/labels';
import { recordedAnswer } from '../../testing/recordedAnswers';
import { readBtNtp } from './btNtp';
import { loraIndicator, readLora, subbandTicked } from './lora';
import { mqttIndicator, mqttWrapper, readMqtt, readMqttCertificate } from './mqtt';

const answer = (name: string): unknown => recordedAnswer('commsTabs', name);

describe('the Communications tabs read the core’s real answers', () => {
    it('MQTT: a new device’s module, and one written with a certificate read apart', () => {
        expect(readMqtt(answer('configMqttNew'))).toMatchObject({
            iface: 0,
            format: 0,
            watchdog: 60,
            certificate: '',
        });
        const form = readMqtt(answer('configMqtt'));
        expect(form).toMatchObject({
            iface: 1,
            format: C.MQTT_FORMAT_THINGSBOARD,
            uri: 'mqtts://tb.planta:8883',
            user: 'A1b2C3d4E5',
            watchdog: 10,
            rpcTopic: 'v1/devices/me/rpc/request/+',
            // Not in the module's own read.
            certificate: '',
        });
        const certificate = readMqttCertificate(answer('configMqttCert'));
        expect(certificate).toBe(
            '-----BEGIN CERTIFICATE-----\nMIIBszCCAVmg\n-----END CERTIFICATE-----\n',
        );
        // What the tab would write back is what the device holds.
        expect(mqttWrapper({ ...form, certificate }, false)).toEqual({
            mqtt: { ...(answer('configMqtt') as object), certificate },
        });
        expect(mqttIndicator(answer('status'))).toEqual({
            text: 'Desconectado',
            state: 'disconnected',
        });
    });

    it('LoRa: the module with its sub-band mask, and the radio right after boot', () => {
        const form = readLora(answer('configLora'));
        expect(form).toMatchObject({ band: C.LORA_BAND_EU868, activation: 1, txpower: 0 });
        expect(Array.from({ length: 8 }, (_, i) => subbandTicked(form.mask, i))).toEqual([
            true,
            false,
            false,
            false,
            false,
            false,
            false,
            true,
        ]);
        const view = loraIndicator(answer('status'), C.MODEM_DEVICE_LORA_UNKNOWN, {
            status: null,
            deveui: null,
        });
        expect(view.lora).toBe(true);
        expect(view.available).toBe(true);
        expect(['Detectando módulo LoRa…', ...LORA_STATUS_LABELS.values()]).toContain(view.text);
    });

    it('Bluetooth / NTP: both modules of a new device', () => {
        expect(readBtNtp(answer('configBt'), answer('configNtp'))).toEqual({
            enabled: false,
            name: 'NodeQ',
            pin: '1234',
            iface: 0,
            server: 'pool.ntp.org',
            timezone: 0,
        });
    });
});
