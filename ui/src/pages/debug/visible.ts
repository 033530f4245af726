/** Which console lines the filter shows. */
import { stripSgr } from './colors';

/** The lines shown for a filter (trimmed, case-insensitive, colour codes ignored). */
export function visibleLines(lines: readonly string[], filter: string): readonly string[] {
    const wanted = filter.trim().toLowerCase();
    if (wanted === '') return lines;
    return lines.filter((line) => stripSgr(line).toLowerCase().includes(wanted));
}
