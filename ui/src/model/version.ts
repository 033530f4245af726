import { DeviceConstants } from '../generated/deviceConstants';

/** The firmware version this application is made for. */
export const TARGET_FIRMWARE_VERSION: number = DeviceConstants.FIRMWARE_VERSION;

/**
 * The firmware version as people read it: the number with at least four digits,
 * "v" + first digit + "." + second digit + "." + third and fourth digits
 * (5000 → "v5.0.00", 3302 → "v3.3.02", 302 → "v0.3.02").
 */
export function versionText(version: number): string {
    if (!Number.isInteger(version) || version < 0) {
        return `v${String(version)}`;
    }
    const digits = String(version).padStart(4, '0');
    return `v${digits.slice(0, 1)}.${digits.slice(1, 2)}.${digits.slice(2, 4)}`;
}
