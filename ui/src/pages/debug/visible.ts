/** Which console lines the filter shows. */
import { stripSgr } from './colors';

/** A test of whether the filter shows a line (trimmed, case-insensitive, colour codes ignored). */
export function lineFilter(filter: string): (line: string) => boolean {
    const wanted = filter.trim().toLowerCase();
    if (wanted === '') return () => true;
    return (line) => stripSgr(line).toLowerCase().includes(wanted);
}

/** The lines shown for a filter. */
export function visibleLines(lines: readonly string[], filter: string): readonly string[] {
    if (filter.trim() === '') return lines;
    return lines.filter(lineFilter(filter));
}
