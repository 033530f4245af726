/** The whole configuration of a device, read module by module for an export. */
import { asObject, isJsonObject, type JsonObject } from '../model/json';
import type { DeviceSession } from '../session/session';

/** Modules read for an export, in order, with the label the progress shows. */
export const EXPORT_MODULES: readonly (readonly [module: string, label: string])[] = [
    ['wifi', 'Wi-Fi'],
    ['lora', 'LoRa'],
    ['modem', 'Módem'],
    ['mqtt', 'MQTT'],
    ['ntp', 'NTP'],
    ['serial', 'Serial'],
    ['modbus', 'Modbus'],
    ['sms', 'SMS'],
    ['bt', 'Bluetooth'],
    ['io', 'Entradas/salidas'],
    ['script', 'Script'],
    ['info', 'Información'],
];

export type ExportProgress = (label: string, position: number, total: number) => void;

/**
 * Reads every module (polls skip their ticks meanwhile) and builds the file object.
 * A failed module read fails the whole read; a failed certificate read does not.
 */
export async function readWholeConfiguration(
    session: DeviceSession,
    progress: ExportProgress,
): Promise<JsonObject> {
    session.exportInProgress = true;
    try {
        const results = new Map<string, unknown>();
        const total = EXPORT_MODULES.length;
        for (const [i, [module, label]] of EXPORT_MODULES.entries()) {
            progress(label, i + 1, total);
            results.set(module, await session.getConfig(module));
        }
        const mqtt = results.get('mqtt');
        try {
            const certificate = asObject(await session.getConfig('mqtt_cert')).certificate;
            if (typeof certificate === 'string' && certificate !== '' && isJsonObject(mqtt)) {
                mqtt.certificate = certificate;
            }
        } catch {
            // The file keeps whatever certificate the "mqtt" read gave.
        }
        const wifi = asObject(results.get('wifi'));
        return {
            wifi_ap: wifi.wifi_ap,
            wifi_sta: wifi.wifi_sta,
            lora: results.get('lora'),
            modem: results.get('modem'),
            mqtt,
            ntp: results.get('ntp'),
            serial: results.get('serial'),
            modbus: results.get('modbus'),
            sms: results.get('sms'),
            bluetooth: results.get('bt'),
            io: results.get('io'),
            script: results.get('script'),
            info: results.get('info'),
        };
    } finally {
        session.exportInProgress = false;
    }
}
