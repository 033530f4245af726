import { describe, expect, it } from 'vitest';
import { stripSgr } from './colors';
import { appendText, freshConsole, MAX_LINES } from './consoleState';
import { consoleText, ConsoleView, lineHeightFor, OVERSCAN } from './consoleView';

const E = '\x1b';
const LINE = lineHeightFor(13);

/** A read of `count` lines numbered from `from`, every third one red. */
function read(from: number, count: number): string {
    let text = '';
    for (let i = from; i < from + count; i++) {
        text += i % 3 === 0 ? `${E}[31mE (${String(i)}) fallo${E}[0m\n` : `I (${String(i)}) ok\n`;
    }
    return text;
}

/**
 * A console node with the layout a browser would give it (jsdom lays nothing out): a view
 * `viewPx` high, the spacer's height as its scroll height, a scroll position kept in range.
 */
function laidOut(viewPx: number): HTMLElement {
    const node = document.createElement('div');
    let top = 0;
    const scrollHeight = (): number =>
        parseFloat((node.firstElementChild as HTMLElement | null)?.style.height ?? '0') || 0;
    Object.defineProperties(node, {
        clientHeight: { get: () => viewPx },
        scrollHeight: { get: scrollHeight },
        scrollTop: {
            get: () => top,
            set: (v: number) => {
                top = Math.max(0, Math.min(v, scrollHeight() - viewPx));
            },
        },
    });
    return node;
}

function scrollTo(node: HTMLElement, px: number): void {
    node.scrollTop = px;
    node.dispatchEvent(new Event('scroll'));
}

const rows = (node: HTMLElement): HTMLElement[] => [
    ...node.querySelectorAll<HTMLElement>('.debug-console-rows > div'),
];
const rowTexts = (node: HTMLElement): string[] => rows(node).map((r) => r.textContent);

/** The first drawn row's offset: the rows' translation. */
const rowsTop = (node: HTMLElement): number =>
    Number(
        /translateY\((\d+)px\)/.exec(
            node.querySelector<HTMLElement>('.debug-console-rows')?.style.transform ?? '',
        )?.[1],
    );

describe('console view', () => {
    it.each(['', 'fallo', '(50'])(
        'after reads that overflow 5000 lines it holds and draws what a full redraw does (filter "%s")',
        (filter) => {
            const state = freshConsole();
            const kept = laidOut(10 * LINE);
            const view = new ConsoleView(kept);
            view.redraw(state, filter, 'dark', true);
            let n = 0;
            for (const size of [1, 700, 2400, 1999, 3000, 0, 250]) {
                appendText(state, read(n, size), 0);
                n += size;
                view.sync(state, filter, 'dark', true);
            }
            expect(state.lines.length).toBe(MAX_LINES);
            const fresh = laidOut(10 * LINE);
            new ConsoleView(fresh).redraw(state, filter, 'dark', true);
            const shown = state.lines
                .map((l) => stripSgr(l))
                .filter((l) => l.toLowerCase().includes(filter))
                .map((l) => `${l}\n`)
                .join('');
            expect(consoleText(kept)).toBe(shown);
            expect(consoleText(fresh)).toBe(shown);
            // Following, the last shown lines are drawn, in colour, and only those near the view.
            expect(rows(kept).map((r) => r.innerHTML)).toEqual(rows(fresh).map((r) => r.innerHTML));
            const drawn = rowTexts(kept);
            expect(drawn.length).toBeLessThanOrEqual(10 + OVERSCAN + 1);
            expect(drawn.map((l) => `${l}\n`).join('')).toBe(
                shown
                    .split('\n')
                    .slice(-drawn.length - 1)
                    .join('\n'),
            );
        },
    );

    it('draws only the lines around the view, wherever it is scrolled, reusing the rows still in it', () => {
        const state = freshConsole();
        const node = laidOut(10 * LINE);
        const view = new ConsoleView(node);
        appendText(state, read(0, MAX_LINES), 0);
        view.redraw(state, '', 'light', false);
        expect(node.firstElementChild?.getAttribute('style')).toContain(
            `height: ${String(MAX_LINES * LINE)}px`,
        );
        expect(rowTexts(node)[0]).toBe('E (0) fallo');
        expect(rows(node)).toHaveLength(10 + OVERSCAN);

        scrollTo(node, 2000 * LINE);
        expect(rowsTop(node)).toBe((2000 - OVERSCAN) * LINE);
        expect(rowTexts(node)).toEqual(
            Array.from({ length: 10 + 2 * OVERSCAN }, (_, i) => {
                const k = 2000 - OVERSCAN + i;
                return k % 3 === 0 ? `E (${String(k)}) fallo` : `I (${String(k)}) ok`;
            }),
        );
        expect(rows(node)[OVERSCAN + 1]?.innerHTML).toBe(
            '<span style="color:#cf222e">E (2001) fallo</span>',
        );
        // A few lines further: the rows of the lines still near the view are the same nodes.
        const line2010 = rows(node).find((r) => r.textContent === 'I (2010) ok');
        scrollTo(node, 2005 * LINE);
        expect(rows(node).find((r) => r.textContent === 'I (2010) ok')).toBe(line2010);
        expect(rows(node)).toHaveLength(10 + 2 * OVERSCAN);

        scrollTo(node, MAX_LINES * LINE);
        expect(rowTexts(node).at(-1)).toBe(`I (${String(MAX_LINES - 1)}) ok`);
        expect(rows(node)).toHaveLength(10 + OVERSCAN);
    });

    it.each(['', 'ok'])(
        'not following, the lines in view stay in view while reads drop lines from the front (filter "%s")',
        (filter) => {
            const state = freshConsole();
            const node = laidOut(10 * LINE);
            const view = new ConsoleView(node);
            appendText(state, read(0, MAX_LINES), 0);
            view.redraw(state, filter, 'dark', false);
            scrollTo(node, consoleText(node).split('\n').indexOf('I (3001) ok') * LINE);
            const inView = (): string | undefined =>
                rows(node)[Math.floor(node.scrollTop / LINE) - rowsTop(node) / LINE]?.textContent;
            expect(inView()).toBe('I (3001) ok');
            appendText(state, read(MAX_LINES, 700), 0);
            view.sync(state, filter, 'dark', false);
            expect(state.first).toBe(700);
            expect(inView()).toBe('I (3001) ok');
            // Following again, the view is at the end.
            appendText(state, read(MAX_LINES + 700, 2), 0);
            view.sync(state, filter, 'dark', true);
            expect(rowTexts(node).at(-1)).toBe(`I (${String(MAX_LINES + 701)}) ok`);
        },
    );

    it('a larger font makes every line taller and keeps the top line on top', () => {
        const state = freshConsole();
        const node = laidOut(10 * LINE);
        const view = new ConsoleView(node);
        appendText(state, read(0, 1000), 0);
        view.redraw(state, '', 'dark', false);
        scrollTo(node, 400 * LINE);
        view.setFontSize(20);
        expect(lineHeightFor(20)).toBe(27);
        expect(node.style.getPropertyValue('--debug-line-height')).toBe('27px');
        expect(node.style.fontSize).toBe('20px');
        expect(node.scrollTop).toBe(400 * 27);
        expect(rowsTop(node)).toBe((400 - OVERSCAN) * 27);
    });

    it('a cleared console starts again empty', () => {
        const state = freshConsole();
        const node = laidOut(10 * LINE);
        const view = new ConsoleView(node);
        appendText(state, read(1, 2), 0);
        view.sync(state, '', 'light', true);
        expect(consoleText(node)).toBe('I (1) ok\nI (2) ok\n');
        state.lines = [];
        view.redraw(state, '', 'light', true);
        expect(consoleText(node)).toBe('');
        expect(rows(node)).toHaveLength(0);
        appendText(state, read(4, 2), 0);
        view.sync(state, '', 'light', true);
        expect(rowTexts(node)).toEqual(['I (4) ok', 'I (5) ok']);
    });
});
