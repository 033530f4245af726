/** Finding a query in a text: every occurrence, case-insensitive unless asked, at most 5000. */
export const MAX_MATCHES = 5000;

export interface Match {
    from: number;
    to: number;
}

export function findMatches(text: string, query: string, caseSensitive: boolean): Match[] {
    if (query === '') return [];
    const haystack = caseSensitive ? text : text.toLowerCase();
    const needle = caseSensitive ? query : query.toLowerCase();
    const matches: Match[] = [];
    let at = haystack.indexOf(needle);
    while (at >= 0 && matches.length < MAX_MATCHES) {
        matches.push({ from: at, to: at + query.length });
        at = haystack.indexOf(needle, at + Math.max(1, needle.length));
    }
    return matches;
}

/** The first match at or after `pos`, else the first; -1 without matches. */
export function firstFrom(matches: readonly Match[], pos: number): number {
    if (matches.length === 0) return -1;
    const found = matches.findIndex((m) => m.from >= pos);
    return found < 0 ? 0 : found;
}

/** "{i}/{n}", "Sin resultados", or nothing without a query. */
export function countText(query: string, index: number, total: number): string {
    if (query === '') return '';
    if (total === 0) return 'Sin resultados';
    return `${String(index + 1)}/${String(total)}`;
}
