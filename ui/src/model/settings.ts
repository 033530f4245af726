/**
 * Settings of this application, fixed at build time. Each can be overridden by an
 * environment variable of the UI build (`VITE_…`); the value here is the default.
 * They are documented in ui/README.md.
 */

function envText(name: string): string | undefined {
    const env = import.meta.env as Record<string, unknown>;
    const value = env[name];
    return typeof value === 'string' && value.trim() !== '' ? value.trim() : undefined;
}

function fourDigitPin(text: string | undefined, fallback: number): number {
    if (text === undefined || !/^\d{4}$/.test(text)) {
        return fallback;
    }
    return Number(text);
}

/**
 * Pairing PIN of the `bluetooth` module in a new offline configuration. Bluetooth is
 * off in that configuration; the PIN matters once a user enables it, and the
 * Bluetooth page lets them change it before writing it to a device.
 * Override: VITE_OSTREL_DEFAULT_BT_PIN (four digits).
 */
export const DEFAULT_BLUETOOTH_PIN: number = fourDigitPin(
    envText('VITE_OSTREL_DEFAULT_BT_PIN'),
    1234,
);

/**
 * NTP server of a new offline configuration: a public server pool.
 * Override: VITE_OSTREL_DEFAULT_NTP_SERVER.
 */
export const DEFAULT_NTP_SERVER: string =
    envText('VITE_OSTREL_DEFAULT_NTP_SERVER') ?? 'pool.ntp.org';

/** Site of the maker's documentation; the sections add their own path (/nodeq/…). */
export const DOCUMENTATION_SITE: string =
    envText('VITE_OSTREL_DOCS_SITE') ?? 'https://docs.ostrel.com';

/**
 * Broker of the maker's cloud service, Cloudlane, that the MQTT tab's "Configuración
 * Cloudlane" button writes into the URI (TLS on port 8883).
 * Override: VITE_OSTREL_CLOUDLANE_MQTT_URI.
 */
export const CLOUDLANE_MQTT_URI: string =
    envText('VITE_OSTREL_CLOUDLANE_MQTT_URI') ?? 'mqtts://mqtt.cloudlane.ostrel.com:8883';

/**
 * CA certificate (PEM) the device trusts for the Cloudlane broker: the root its server
 * certificate chains to (ISRG Root X1). Replace `cloudlaneCa.pem` to change it.
 */
export { default as CLOUDLANE_CA_CERTIFICATE } from './cloudlaneCa.pem?raw';
