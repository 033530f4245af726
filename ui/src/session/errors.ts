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

const FRIENDLY_ROWS: readonly (readonly [RegExp, string])[] = [
    [/timed?\s*out/i, 'El equipo no respondió (timeout)'],
    [/connection refused/i, 'Conexión rechazada por el equipo'],
    [/connection reset|connection aborted/i, 'Conexión interrumpida'],
    [/network unreachable|no route/i, 'Red no disponible'],
    [/name resolution|dns/i, 'No se encontró el equipo en la red'],
    [/401|unauthorized/i, 'Sin autorización — la sesión puede haber expirado'],
    [/500|internal server/i, 'Error interno del equipo'],
    [/failed to fetch|os error/i, 'Error de red al contactar el equipo'],
];

/**
 * What pages show for a failed device operation: the first matching row of the
 * table above, or the failure's own text.
 */
export function friendlyError(failure: unknown): string {
    const text = errorText(failure);
    for (const [pattern, shown] of FRIENDLY_ROWS) {
        if (pattern.test(text)) {
            return shown;
        }
    }
    return text;
}
