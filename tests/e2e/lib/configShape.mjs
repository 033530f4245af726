// A device's whole configuration as the configuration file holds it, from the device's own
// module reads: what the tests compare an exported or imported file with.

/** The modules the tests read from the device, in the device API's names. */
export const DEVICE_MODULES = [
    'wifi',
    'lora',
    'modem',
    'mqtt',
    'mqtt_cert',
    'ntp',
    'serial',
    'modbus',
    'sms',
    'bt',
    'io',
    'script',
    'info',
];

/** `read` maps each of DEVICE_MODULES to the device's answer; the file's members, in order. */
export function fileShapeOf(read) {
    const { certificate } = read.mqtt_cert;
    return {
        wifi_ap: read.wifi.wifi_ap,
        wifi_sta: read.wifi.wifi_sta,
        lora: read.lora,
        modem: read.modem,
        mqtt: certificate ? { ...read.mqtt, certificate } : read.mqtt,
        ntp: read.ntp,
        serial: read.serial,
        modbus: read.modbus,
        sms: read.sms,
        bluetooth: read.bt,
        io: read.io,
        script: read.script,
        info: read.info,
    };
}
