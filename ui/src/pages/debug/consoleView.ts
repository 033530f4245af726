/**
 * The console's DOM kept in step with its lines, in blocks of lines: a read adds one block
 * with its own lines, and lines leaving the front remove or shorten only the first blocks. A
 * console holding 5000 lines is then neither rebuilt nor re-flowed as a whole every 700 ms:
 * the browser lays out and paints only the blocks that changed.
 */
import { lineHtml, type ConsoleTheme } from './colors';
import type { ConsoleState } from './consoleState';
import { lineFilter } from './visible';

/** Lines per block when the whole console is drawn at once. */
const BLOCK_LINES = 250;

interface Block {
    node: HTMLElement;
    /** The numbers (`first`-based) of the lines it shows, oldest first. */
    lines: number[];
}

export class ConsoleView {
    private blocks: Block[] = [];
    /** The number of the first line not yet looked at. */
    private next = 0;

    constructor(private readonly node: HTMLElement) {}

    /** Rebuilds every shown line (a new filter or theme, a cleared console). */
    redraw(state: ConsoleState, filter: string, theme: ConsoleTheme): void {
        const shows = lineFilter(filter);
        const numbers: number[] = [];
        state.lines.forEach((line, i) => {
            if (shows(line)) numbers.push(state.first + i);
        });
        this.blocks = [];
        for (let i = 0; i < numbers.length; i += BLOCK_LINES) {
            this.blocks.push(this.makeBlock(state, numbers.slice(i, i + BLOCK_LINES), theme));
        }
        this.node.replaceChildren(...this.blocks.map((b) => b.node));
        this.next = state.first + state.lines.length;
    }

    /** Shows the lines added since the last call and removes those dropped from the front. */
    sync(state: ConsoleState, filter: string, theme: ConsoleTheme): void {
        this.dropFront(state, theme);
        const shows = lineFilter(filter);
        const end = state.first + state.lines.length;
        const added: number[] = [];
        for (let n = Math.max(this.next, state.first); n < end; n++) {
            if (shows(state.lines[n - state.first] ?? '')) added.push(n);
        }
        this.next = end;
        if (added.length === 0) return;
        const block = this.makeBlock(state, added, theme);
        this.blocks.push(block);
        this.node.append(block.node);
    }

    private dropFront(state: ConsoleState, theme: ConsoleTheme): void {
        while (this.blocks.length > 0) {
            const head = this.blocks[0];
            if (head === undefined) return;
            const kept = head.lines.filter((n) => n >= state.first);
            if (kept.length === head.lines.length) return;
            if (kept.length === 0) {
                head.node.remove();
                this.blocks.shift();
                continue;
            }
            head.lines = kept;
            head.node.innerHTML = this.html(state, kept, theme);
            return;
        }
    }

    private makeBlock(state: ConsoleState, lines: number[], theme: ConsoleTheme): Block {
        const node = document.createElement('div');
        node.innerHTML = this.html(state, lines, theme);
        return { node, lines };
    }

    /** Each line with its line feed: the block's text ends with one. */
    private html(state: ConsoleState, lines: readonly number[], theme: ConsoleTheme): string {
        return lines.map((n) => `${lineHtml(state.lines[n - state.first] ?? '', theme)}\n`).join('');
    }
}
