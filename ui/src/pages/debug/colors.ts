/** The debug console's ANSI SGR colouring, in the dark and the light console theme. */

export type ConsoleTheme = 'dark' | 'light';

// Code → [dark, light].
const COLOURS: Record<string, readonly [string, string]> = {
    '30': ['#888', '#57606a'],
    '31': ['#f87171', '#cf222e'],
    '1;31': ['#ef4444', '#a40e26'],
    '32': ['#4ade80', '#116329'],
    '1;32': ['#22c55e', '#0d4f20'],
    '33': ['#fbbf24', '#9a6700'],
    '1;33': ['#f59e0b', '#7a5200'],
    '34': ['#60a5fa', '#0969da'],
    '35': ['#c084fc', '#8250df'],
    '36': ['#22d3ee', '#1b7c83'],
    '37': ['#e2e8f0', '#24292f'],
    '1;37': ['#fff', '#1a1f24'],
};

const SGR = new RegExp(`${String.fromCharCode(27)}\\[([0-9;]*)m`, 'g');

/** The colour of an SGR code in a theme, or null for a code without one. */
export function sgrColour(code: string, theme: ConsoleTheme): string | null {
    const key = code.startsWith('0;') ? code.slice(2) : code;
    const pair = COLOURS[key];
    return pair === undefined ? null : pair[theme === 'dark' ? 0 : 1];
}

/** The text without its SGR sequences (what the filter looks at). */
export function stripSgr(text: string): string {
    return text.replace(SGR, '');
}

function escapeHtml(text: string): string {
    return text
        .replace(/&/g, '&amp;')
        .replace(/</g, '&lt;')
        .replace(/>/g, '&gt;')
        .replace(/"/g, '&quot;');
}

/**
 * One console line as HTML: the text escaped, a known colour code opening a span, a
 * reset ("", "0", "00") closing every open span, other codes dropped, and spans still
 * open closed at the line's end.
 */
export function lineHtml(line: string, theme: ConsoleTheme): string {
    let html = '';
    let open = 0;
    let last = 0;
    for (const match of line.matchAll(SGR)) {
        html += escapeHtml(line.slice(last, match.index));
        last = match.index + match[0].length;
        const code = match[1] ?? '';
        if (code === '' || code === '0' || code === '00') {
            html += '</span>'.repeat(open);
            open = 0;
            continue;
        }
        const colour = sgrColour(code, theme);
        if (colour !== null) {
            html += `<span style="color:${colour}">`;
            open++;
        }
    }
    html += escapeHtml(line.slice(last));
    return html + '</span>'.repeat(open);
}
