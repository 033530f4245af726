import { describe, expect, it } from 'vitest';
import { appendText, freshConsole, MAX_LINES } from './consoleState';
import { ConsoleView } from './consoleView';

const E = '\x1b';

/** A read of `count` lines numbered from `from`, every third one red. */
function read(from: number, count: number): string {
    let text = '';
    for (let i = from; i < from + count; i++) {
        text += i % 3 === 0 ? `${E}[31mE (${String(i)}) fallo${E}[0m\n` : `I (${String(i)}) ok\n`;
    }
    return text;
}

/** The shown lines' markup, whatever the blocks holding them. */
function linesHtml(node: HTMLElement): string {
    return [...node.children].map((block) => block.innerHTML).join('');
}

describe('console view', () => {
    it.each(['', 'fallo', '(12'])(
        'after reads that overflow 5000 lines it shows what a full redraw shows (filter "%s")',
        (filter) => {
            const state = freshConsole();
            const kept = document.createElement('pre');
            const view = new ConsoleView(kept);
            view.redraw(state, filter, 'dark');
            let n = 0;
            for (const size of [1, 700, 2400, 1999, 3000, 0, 250]) {
                appendText(state, read(n, size), 0);
                n += size;
                view.sync(state, filter, 'dark');
            }
            expect(state.lines.length).toBe(MAX_LINES);
            const fresh = document.createElement('pre');
            new ConsoleView(fresh).redraw(state, filter, 'dark');
            // Blocks may split differently; the lines they show, in order, may not.
            expect(linesHtml(kept)).toBe(linesHtml(fresh));
            expect(kept.textContent).toBe(fresh.textContent);
        },
    );

    it('a read adds one block of its own lines and leaves the blocks still held as they are', () => {
        const state = freshConsole();
        const node = document.createElement('pre');
        const view = new ConsoleView(node);
        appendText(state, read(0, MAX_LINES), 0);
        view.redraw(state, '', 'dark');
        const blocks = [...node.children];
        const lastHtml = blocks[blocks.length - 1]?.innerHTML;
        appendText(state, read(MAX_LINES, 3), 0);
        view.sync(state, '', 'dark');
        expect(node.children).toHaveLength(blocks.length + 1);
        expect(node.children[1]).toBe(blocks[1]);
        expect(node.children[blocks.length - 1]?.innerHTML).toBe(lastHtml);
        expect(node.textContent.startsWith('E (3) fallo\nI (4) ok\n')).toBe(true);
        expect(node.textContent.endsWith(`I (${String(MAX_LINES + 2)}) ok\n`)).toBe(true);
    });

    it('a cleared console starts again empty', () => {
        const state = freshConsole();
        const node = document.createElement('pre');
        const view = new ConsoleView(node);
        appendText(state, read(1, 2), 0);
        view.sync(state, '', 'light');
        state.lines = [];
        view.redraw(state, '', 'light');
        expect(node.textContent).toBe('');
        appendText(state, read(4, 2), 0);
        view.sync(state, '', 'light');
        expect(node.textContent).toBe('I (4) ok\nI (5) ok\n');
    });
});
