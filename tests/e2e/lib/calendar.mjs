// Local calendar events as the device stores them, built byte by byte here (independently of
// the page), and the fixed time zone the browser runs in for calendar tests (UTC−3, no
// daylight saving), so that local times are known.
export const CALENDAR_TIME_ZONE = 'America/Argentina/Buenos_Aires';

/** Seconds since 1970 of a local date-time ("2026-03-10T14:00") in CALENDAR_TIME_ZONE. */
export function localSeconds(text) {
    return Date.parse(`${text}:00-03:00`) / 1000;
}

/**
 * A 20-byte local-event record (base64): start, end, variable address, value (by the
 * variable's type: 'float', or an integer type), period in days and last repetition day.
 */
export function localEventRecord({ start, end, address, value, type, period = 0, until = 0 }) {
    const bytes = Buffer.alloc(20);
    bytes.writeUInt32LE(start, 0);
    bytes.writeUInt32LE(end, 4);
    bytes.writeInt16LE(address, 8);
    if (type === 'float') bytes.writeFloatLE(value, 10);
    else if (value < 0) bytes.writeInt32LE(value, 10);
    else bytes.writeUInt32LE(value, 10);
    bytes.writeUInt32LE(until, 14);
    bytes.writeUInt16LE(period, 18);
    return bytes.toString('base64');
}
