/**
 * The first step of Tidy: a line break after every "{" (outside comments and strings) that
 * is followed on its line by anything but the line end or "}". The editor re-indents after.
 */
export function breakAfterOpenBraces(text: string): string {
    let out = '';
    const n = text.length;
    let i = 0;
    while (i < n) {
        const ch = text[i] ?? '';
        if (ch === '/' && text[i + 1] === '/') {
            const end = text.indexOf('\n', i);
            const stop = end < 0 ? n : end;
            out += text.slice(i, stop);
            i = stop;
            continue;
        }
        if (ch === '/' && text[i + 1] === '*') {
            const end = text.indexOf('*/', i + 2);
            const stop = end < 0 ? n : end + 2;
            out += text.slice(i, stop);
            i = stop;
            continue;
        }
        if (ch === '"') {
            let j = i + 1;
            while (j < n && text[j] !== '"') j += text[j] === '\\' ? 2 : 1;
            const stop = Math.min(n, j + 1);
            out += text.slice(i, stop);
            i = stop;
            continue;
        }
        out += ch;
        i++;
        if (ch === '{') {
            let j = i;
            while (j < n && (text[j] === ' ' || text[j] === '\t')) j++;
            const next = text[j];
            if (next !== undefined && next !== '\n' && next !== '\r' && next !== '}') {
                out += '\n';
            }
        }
    }
    return out;
}
