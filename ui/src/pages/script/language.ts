/** ostrelC as a C-like language of the editor: its words, comments, numbers and strings. */
import { StreamLanguage } from '@codemirror/language';
import { clike } from '@codemirror/legacy-modes/mode/clike';
import { ATOMS, BUILTINS, KEYWORDS, TYPES } from './words';

function wordSet(words: readonly string[]): Record<string, boolean> {
    const set: Record<string, boolean> = {};
    for (const word of words) set[word] = true;
    return set;
}

export const ostrelC = StreamLanguage.define(
    clike({
        name: 'ostrelC',
        keywords: wordSet(KEYWORDS),
        types: wordSet(TYPES),
        builtin: wordSet(BUILTINS),
        atoms: wordSet(ATOMS),
        blockKeywords: wordSet(['if', 'else', 'while', 'for', 'task', 'function', 'slave']),
        indentStatements: false,
    }),
);
