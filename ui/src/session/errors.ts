/** Failure texts: what a failure says, and what a page shows for it. */

/** The text of a failure: a text as it is, an Error by its message, anything else by its string form. */
export function errorText(failure: unknown): string {
    if (typeof failure === 'string') {
        return failure;
    }
    if (failure instanceof Error) {
        return failure.message;
    }
    return String(failure);
}

/** Who a failed operation was talking to: the device itself, or the Cloudlane server on the way. */
export interface Peer {
    readonly role: 'device' | 'server';
    /** How the user knows it: an address, a server URL, a topic; null when unknown. */
    readonly address: string | null;
}

type Sentence = (peer: Peer) => string;

function named(peer: Peer): string {
    return peer.address === null ? '' : ` ${peer.address}`;
}

const UNREACHABLE: Sentence = (peer) =>
    peer.role === 'server'
        ? `No se pudo contactar al servidor${named(peer)}. Revisá la dirección del servidor y la conexión a Internet.`
        : `El equipo${named(peer)} no respondió. Revisá que esté encendido y en la misma red.`;

const GARBLED: Sentence = (peer) =>
    peer.role === 'server'
        ? `El servidor${named(peer)} respondió algo que no se pudo leer. Revisá la dirección del servidor y probá de nuevo.`
        : `El equipo${named(peer)} respondió algo que no se pudo leer. Probá de nuevo; si se repite, reiniciá el equipo.`;

const CUT: Sentence = (peer) =>
    `Se cortó la respuesta del ${peer.role === 'server' ? 'servidor' : 'equipo'}${named(peer)} antes de terminar. Revisá la conexión y probá de nuevo.`;

const BAD_ADDRESS: Sentence = (peer) =>
    `La dirección${named(peer)} no es válida. Revisá que esté bien escrita (sin espacios).`;

const NO_SUCH_DEVICE: Sentence = (peer) =>
    `El servidor${named(peer)} no encuentra el equipo. Revisá el identificador del dispositivo.`;

/** The rows every page has always shown, tried first and in this order. */
const FIXED_ROWS: readonly (readonly [RegExp, string])[] = [
    [/timed?\s*out/i, 'El equipo no respondió (timeout)'],
    [/connection refused/i, 'Conexión rechazada por el equipo'],
    [/connection reset|connection aborted/i, 'Conexión interrumpida'],
    [/network unreachable|no route/i, 'Red no disponible'],
    [/name resolution|dns/i, 'No se encontró el equipo en la red'],
    [/401|unauthorized/i, 'Sin autorización — la sesión puede haber expirado'],
    [/500|internal server/i, 'Error interno del equipo'],
    [/failed to fetch|os error/i, 'Error de red al contactar el equipo'],
];

/** The HTTP client's and the transports' own phrases for a device that went quiet or garbled. */
const SENTENCE_ROWS: readonly (readonly [RegExp, Sentence])[] = [
    [/error sending request/i, UNREACHABLE],
    [/error decoding response body|JSON inválido en respuesta/i, GARBLED],
    [/request or response body error|cerrada antes de recibir respuesta completa/i, CUT],
    [/builder error/i, BAD_ADDRESS],
    [/TB RPC error 404/i, NO_SUCH_DEVICE],
];

/** "(http://host:port/path)" inside a client's text: the address it was sending to. */
const URL_IN_TEXT = /\((https?):\/\/([^/)\s]+)([^)\s]*)\)/i;

/** The peer a text names by its request URL; the device's own API lives under /api/v1/. */
function peerInText(text: string): Peer | null {
    const match = URL_IN_TEXT.exec(text);
    if (match === null) {
        return null;
    }
    const [, , host = '', path = ''] = match;
    return { role: path.startsWith('/api/v1/') ? 'device' : 'server', address: host };
}

let sessionPeer: () => Peer | null = () => null;

/** Tells the mapping who the open session talks to (the session module sets it once). */
export function setSessionPeer(source: () => Peer | null): void {
    sessionPeer = source;
}

/**
 * "all": every row; "phrases": only the client's English phrases, for texts that are
 * otherwise the core's own Spanish ones (a firmware delivery's "Timeout: …" stays itself).
 */
export type RowChoice = 'all' | 'phrases';

/** What a page shows for a failure: a Spanish text and, when it differs, the original. */
export interface FailureText {
    readonly text: string;
    /** The failure's own words, for a "Detalles" disclosure or tooltip; absent when `text` is them. */
    readonly detail?: string;
}

/**
 * What pages show for a failed operation: the first matching fixed row, else the first
 * matching sentence (naming the device or server), else the failure's own text. The rows
 * search the text without its request URL, so an address or port that holds "500" or
 * "401" is not read as a status.
 */
export function describeFailure(failure: unknown, rows: RowChoice = 'all'): FailureText {
    const raw = errorText(failure);
    const searched = raw.replace(URL_IN_TEXT, '(url)');
    for (const [pattern, shown] of rows === 'all' ? FIXED_ROWS : []) {
        if (pattern.test(searched)) {
            return { text: shown, detail: raw };
        }
    }
    for (const [pattern, sentence] of SENTENCE_ROWS) {
        if (pattern.test(searched)) {
            const peer = peerInText(raw) ?? sessionPeer() ?? { role: 'device', address: null };
            return { text: sentence(peer), detail: raw };
        }
    }
    return { text: raw };
}

/** The Spanish text alone. */
export function friendlyError(failure: unknown): string {
    return describeFailure(failure).text;
}

/** The Spanish text followed by the original, for the pages that show the raw message. */
export function friendlyWithRaw(failure: unknown, rows: RowChoice = 'all'): string {
    const { text, detail } = describeFailure(failure, rows);
    if (detail === undefined) {
        return text;
    }
    return `${text}${/[.!?]$/.test(text) ? '' : '.'} Detalle: ${detail}`;
}
