/**
 * Restore points: whole configurations of a device kept by the core under the
 * application's data folder, one set per device identity. Taken before every import
 * into a device and every firmware update, and by hand.
 */
import { invoke } from '../bridge';
import { asNumber, asText, isJsonObject, type JsonObject } from '../model/json';
import { readStatus } from '../model/records';
import { session } from '../session';
import { progressDialog } from '../shell/ui';
import { FILE_MODULES } from './compare';
import { readWholeConfiguration } from './wholeConfig';

export type RestoreReason = 'firmware' | 'import' | 'manual';

export interface RestorePointEntry {
    id: string;
    reason: RestoreReason | null;
    /** ISO 8601, UTC. */
    created: string;
    /** The firmware version number when the point was taken, when known. */
    firmware: number | null;
    /** Bytes on disk. */
    size: number;
}

export interface RestorePoint extends RestorePointEntry {
    contents: JsonObject;
}

export const REASON_LABELS: Readonly<Record<RestoreReason, string>> = {
    import: 'antes de importar',
    firmware: 'antes de actualizar firmware',
    manual: 'manual',
};

const WHERE_TEXT = 'Mantenimiento › Puntos de restauración';

/** Whether the session open now is one whose device gets restore points. */
export function takesRestorePoints(): boolean {
    const kind = session.kind;
    return kind !== null && kind !== 'offline' && kind !== 'serialport';
}

function readReason(value: unknown): RestoreReason | null {
    return value === 'firmware' || value === 'import' || value === 'manual' ? value : null;
}

function readEntry(raw: unknown): RestorePointEntry {
    if (!isJsonObject(raw) || typeof raw.id !== 'string') {
        throw new Error('Respuesta no válida del núcleo para los puntos de restauración');
    }
    return {
        id: raw.id,
        reason: readReason(raw.reason),
        created: asText(raw.created) ?? '',
        firmware: asNumber(raw.firmware),
        size: asNumber(raw.size) ?? 0,
    };
}

/** The points of a device, newest first. */
export async function listRestorePoints(
    identity: string = session.identity,
): Promise<RestorePointEntry[]> {
    const raw = await invoke('restore_point_list', { identity });
    if (!Array.isArray(raw)) {
        throw new Error('Respuesta no válida del núcleo para los puntos de restauración');
    }
    return raw.map(readEntry);
}

export async function readRestorePoint(
    id: string,
    identity: string = session.identity,
): Promise<RestorePoint> {
    const raw = await invoke('restore_point_read', { identity, id });
    const entry = readEntry(raw);
    const contents = isJsonObject(raw) ? raw.contents : undefined;
    if (!isJsonObject(contents)) {
        throw new Error('El punto de restauración no contiene una configuración.');
    }
    return { ...entry, size: 0, contents: inFileOrder(contents) };
}

/** The core keeps no key order: the modules go back into the configuration file's order. */
function inFileOrder(config: JsonObject): JsonObject {
    const out: JsonObject = {};
    for (const [key] of FILE_MODULES) {
        if (key in config) out[key] = config[key];
    }
    for (const [key, value] of Object.entries(config)) {
        if (!(key in out)) out[key] = value;
    }
    return out;
}

export async function deleteRestorePoint(
    id: string,
    identity: string = session.identity,
): Promise<void> {
    await invoke('restore_point_delete', { identity, id });
}

/** Stores a configuration already read as a point of the session's device. */
export async function storeRestorePoint(
    reason: RestoreReason,
    contents: JsonObject,
    firmware: number | null,
): Promise<string> {
    const args: Record<string, unknown> = { identity: session.identity, reason, contents };
    if (firmware !== null) {
        args.firmware = firmware;
    }
    const id = await invoke('restore_point_write', args);
    if (typeof id !== 'string') {
        throw new Error('Respuesta no válida del núcleo para el punto de restauración');
    }
    return id;
}

/** The device's firmware version now, or null when the status cannot be read. */
export async function firmwareNow(): Promise<number | null> {
    try {
        return readStatus(await session.getStatus()).version;
    } catch {
        return null;
    }
}

/** "03/01/2027 23:50:05" in the computer's time zone. */
export function pointTimeText(created: string): string {
    const time = new Date(created);
    if (Number.isNaN(time.getTime())) {
        return created;
    }
    const two = (n: number) => String(n).padStart(2, '0');
    return (
        `${two(time.getDate())}/${two(time.getMonth() + 1)}/${String(time.getFullYear())} ` +
        `${two(time.getHours())}:${two(time.getMinutes())}:${two(time.getSeconds())}`
    );
}

/**
 * Reads the whole configuration of the connected device (the export's read, with its
 * progress dialog) and keeps it as a restore point of the session's device. Fails when no
 * device is connected, when a module read fails or when the point cannot be stored.
 */
export async function takeRestorePoint(
    reason: RestoreReason,
): Promise<{ id: string; where: string }> {
    if (!takesRestorePoints()) {
        throw new Error('Los puntos de restauración solo se toman de un equipo conectado.');
    }
    const progress = progressDialog('Creando punto de restauración');
    let contents: JsonObject;
    let firmware: number | null;
    try {
        contents = await readWholeConfiguration(session, (label, i, n) => {
            progress.update(label, i, n);
        });
        firmware = await firmwareNow();
    } finally {
        progress.close();
    }
    const id = await storeRestorePoint(reason, contents, firmware);
    const when = pointTimeText(new Date().toISOString());
    return { id, where: `${WHERE_TEXT} (${when}, ${REASON_LABELS[reason]})` };
}
