/**
 * Bracket depth over the whole text: comments and double-quoted strings are skipped; a
 * closer that matches the innermost open bracket pairs with it, one that does not is
 * unmatched and pops nothing; openers never closed are unmatched.
 */

export interface BracketMark {
    from: number;
    /** 0, 1 or 2 for a pair, by depth; null for an unmatched bracket. */
    depth: number | null;
}

const CLOSER_OF: Readonly<Record<string, string>> = { '(': ')', '[': ']', '{': '}' };

export function bracketMarks(text: string): BracketMark[] {
    const marks: BracketMark[] = [];
    const open: { at: number; ch: string }[] = [];
    const n = text.length;
    let i = 0;
    while (i < n) {
        const ch = text[i];
        if (ch === '/' && text[i + 1] === '/') {
            const end = text.indexOf('\n', i);
            i = end < 0 ? n : end;
            continue;
        }
        if (ch === '/' && text[i + 1] === '*') {
            const end = text.indexOf('*/', i + 2);
            i = end < 0 ? n : end + 2;
            continue;
        }
        if (ch === '"') {
            i++;
            while (i < n && text[i] !== '"') i += text[i] === '\\' ? 2 : 1;
            i++;
            continue;
        }
        if (ch === '(' || ch === '[' || ch === '{') {
            open.push({ at: i, ch });
        } else if (ch === ')' || ch === ']' || ch === '}') {
            const top = open[open.length - 1];
            if (top !== undefined && CLOSER_OF[top.ch] === ch) {
                open.pop();
                const depth = open.length % 3;
                marks.push({ from: top.at, depth }, { from: i, depth });
            } else {
                marks.push({ from: i, depth: null });
            }
        }
        i++;
    }
    for (const left of open) marks.push({ from: left.at, depth: null });
    return marks.sort((a, b) => a.from - b.from);
}

/** True when `pos` lies inside a block comment (line comments and strings skipped). */
export function insideBlockComment(text: string, pos: number): boolean {
    let i = 0;
    while (i < pos) {
        const ch = text[i];
        if (ch === '/' && text[i + 1] === '/') {
            const end = text.indexOf('\n', i);
            i = end < 0 ? text.length : end;
            continue;
        }
        if (ch === '/' && text[i + 1] === '*') {
            const end = text.indexOf('*/', i + 2);
            if (end < 0 || end + 2 > pos) return true;
            i = end + 2;
            continue;
        }
        if (ch === '"') {
            i++;
            while (i < text.length && text[i] !== '"' && text[i] !== '\n') {
                i += text[i] === '\\' ? 2 : 1;
            }
            i++;
            continue;
        }
        i++;
    }
    return false;
}
