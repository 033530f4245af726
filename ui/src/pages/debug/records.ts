/** Reading the device's debug console answer (getDebugLog): the one place it is read. */
import { asNumber, asObject, asText } from '../../model/json';

export interface DebugChunk {
    text: string;
    cursor: number;
    lost: number;
}

export function readDebugChunk(raw: unknown): DebugChunk {
    const o = asObject(raw);
    const cursor = asNumber(o.cursor);
    if (cursor === null) throw new Error('Respuesta no válida del equipo (falta el cursor)');
    return {
        text: asText(o.text) ?? '',
        cursor: cursor >>> 0,
        lost: Math.max(0, asNumber(o.lost) ?? 0),
    };
}
