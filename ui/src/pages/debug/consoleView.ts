/**
 * The console's DOM as a window on its lines: only the lines in view, and a few around them,
 * are elements; a spacer as tall as every shown line gives the scroll height. Every line has
 * the same height (from the font size; long lines do not wrap, the console scrolls sideways),
 * so a scroll position maps to a line by division. A console holding 5000 lines then costs
 * the browser about forty lines of layout and paint per read, whatever it holds.
 *
 * Lines in the window are kept by their number: a read or a scroll adds and removes lines at
 * the window's ends and leaves the others (and a selection across them) in place.
 */
import { lineHtml, stripSgr, type ConsoleTheme } from './colors';
import type { ConsoleState } from './consoleState';
import { lineFilter } from './visible';

/** Lines drawn above and below the ones in view. */
export const OVERSCAN = 10;
/** The console's height where the page is not laid out (the stylesheet's 520 px). */
const UNLAID_VIEW_PX = 520;
const LINE_HEIGHT_RATIO = 1.35;

/** The fixed height of a console line at a font size: whole pixels, so rows never drift. */
export function lineHeightFor(fontSize: number): number {
    return Math.round(fontSize * LINE_HEIGHT_RATIO);
}

/** A console element's shown lines as text (the test accessor the page puts on it). */
export interface ConsoleNode extends HTMLElement {
    consoleText?: () => string;
}

/** Every line the console shows (under its filter), not only those in view. */
export function consoleText(node: HTMLElement): string {
    const read = (node as ConsoleNode).consoleText;
    if (read === undefined) throw new Error('not a debug console');
    return read();
}

interface DrawnRow {
    /** The line's number (`first`-based). */
    n: number;
    row: HTMLElement;
}

export class ConsoleView {
    private readonly spacer: HTMLElement;
    private readonly rows: HTMLElement;
    private state: ConsoleState | null = null;
    private filter = '';
    private theme: ConsoleTheme = 'dark';
    /** The numbers of the lines the filter shows, oldest first; null when it shows all. */
    private shown: number[] | null = null;
    /** The number of the first line not yet looked at, and of the first held at the last look. */
    private next = 0;
    private base = 0;
    /** The longest shown line, in characters (the console's scroll width). */
    private widest = 0;
    private lineHeight = lineHeightFor(13);
    /** The drawn lines, consecutive shown lines in order. */
    private drawn: DrawnRow[] = [];

    constructor(private readonly node: HTMLElement) {
        this.spacer = document.createElement('div');
        this.spacer.className = 'debug-console-spacer';
        this.rows = document.createElement('div');
        this.rows.className = 'debug-console-rows';
        this.spacer.append(this.rows);
        node.replaceChildren(this.spacer);
        node.addEventListener('scroll', () => {
            this.paint();
        });
        Object.defineProperty(node, 'consoleText', {
            configurable: true,
            value: () => this.text(),
        });
        this.setFontSize(13);
    }

    /** The font size and with it the line height; the top line in view stays on top. */
    setFontSize(px: number): void {
        const top = this.node.scrollTop / this.lineHeight;
        this.lineHeight = lineHeightFor(px);
        this.node.style.fontSize = `${String(px)}px`;
        this.node.style.setProperty('--debug-line-height', `${String(this.lineHeight)}px`);
        this.resize();
        this.node.scrollTop = Math.round(top * this.lineHeight);
        this.paint();
    }

    /** Rebuilds every shown line (a new filter or theme, a cleared console). */
    redraw(state: ConsoleState, filter: string, theme: ConsoleTheme, follow: boolean): void {
        this.state = state;
        this.filter = filter;
        this.theme = theme;
        const shows = lineFilter(filter);
        this.shown = filter.trim() === '' ? null : [];
        this.widest = 0;
        state.lines.forEach((line, i) => {
            this.admit(state.first + i, line, shows);
        });
        this.next = state.first + state.lines.length;
        this.base = state.first;
        this.drawn = [];
        this.rows.replaceChildren();
        this.resize();
        if (follow) this.toEnd();
        this.paint();
    }

    /**
     * Takes in the lines added since the last call and lets go of those dropped from the
     * front. Following, the console shows its end; otherwise the lines in view stay in view.
     */
    sync(state: ConsoleState, filter: string, theme: ConsoleTheme, follow: boolean): void {
        const end = state.first + state.lines.length;
        if (
            state !== this.state ||
            filter !== this.filter ||
            theme !== this.theme ||
            end < this.next ||
            state.first < this.base
        ) {
            this.redraw(state, filter, theme, follow);
            return;
        }
        // Shown lines dropped from the front.
        let dropped: number;
        if (this.shown === null) {
            dropped = Math.min(state.first, this.next) - this.base;
        } else {
            const shown = this.shown;
            let k = 0;
            while (k < shown.length && (shown[k] ?? 0) < state.first) k++;
            shown.splice(0, k);
            dropped = k;
        }
        this.base = state.first;
        const shows = lineFilter(filter);
        for (let n = Math.max(this.next, state.first); n < end; n++) {
            this.admit(n, state.lines[n - state.first] ?? '', shows);
        }
        this.next = end;
        this.resize();
        if (follow) this.toEnd();
        else if (dropped > 0) this.node.scrollTop -= dropped * this.lineHeight;
        this.paint();
    }

    /** Line `n` joins the shown lines if the filter lets it through. */
    private admit(n: number, line: string, shows: (line: string) => boolean): void {
        if (!shows(line)) return;
        this.shown?.push(n);
        this.widest = Math.max(this.widest, stripSgr(line).length);
    }

    /** The shown lines as text, each with its line feed (what the console holds, not only the drawn part). */
    text(): string {
        const state = this.state;
        if (state === null) return '';
        let out = '';
        const count = this.count();
        for (let pos = 0; pos < count; pos++) {
            out += `${stripSgr(state.lines[this.numberAt(pos) - state.first] ?? '')}\n`;
        }
        return out;
    }

    private count(): number {
        const state = this.state;
        if (state === null) return 0;
        return this.shown === null ? state.lines.length : this.shown.length;
    }

    private numberAt(pos: number): number {
        return this.shown === null ? (this.state?.first ?? 0) + pos : (this.shown[pos] ?? -1);
    }

    private resize(): void {
        this.spacer.style.height = `${String(this.count() * this.lineHeight)}px`;
        this.spacer.style.minWidth = `${String(this.widest)}ch`;
    }

    private toEnd(): void {
        this.node.scrollTop = this.node.scrollHeight;
    }

    /** Draws the lines in view (and OVERSCAN around them), reusing those already drawn. */
    private paint(): void {
        const state = this.state;
        if (state === null) return;
        const count = this.count();
        const view = this.node.clientHeight > 0 ? this.node.clientHeight : UNLAID_VIEW_PX;
        const top = this.node.scrollTop;
        const from = Math.max(0, Math.min(count, Math.floor(top / this.lineHeight) - OVERSCAN));
        const to = Math.max(
            from,
            Math.min(count, Math.ceil((top + view) / this.lineHeight) + OVERSCAN),
        );
        const lo = from < to ? this.numberAt(from) : Infinity;
        const hi = from < to ? this.numberAt(to - 1) : -Infinity;
        const drawn = this.drawn;
        while (drawn.length > 0 && (drawn[0]?.n ?? Infinity) < lo) drawn.shift()?.row.remove();
        while (drawn.length > 0 && (drawn.at(-1)?.n ?? -Infinity) > hi) drawn.pop()?.row.remove();
        const head = drawn[0];
        if (head === undefined) {
            this.rows.append(this.makeRows(state, from, to, drawn));
        } else {
            // The rows kept are consecutive shown lines: add the missing ones on either side.
            const firstKept = this.positionOf(head.n, from, to);
            const before: DrawnRow[] = [];
            this.rows.prepend(this.makeRows(state, from, firstKept, before));
            this.rows.append(this.makeRows(state, firstKept + drawn.length, to, drawn));
            drawn.unshift(...before);
        }
        this.rows.style.transform = `translateY(${String(from * this.lineHeight)}px)`;
    }

    /** The shown position of line `n`, known to lie within from…to−1. */
    private positionOf(n: number, from: number, to: number): number {
        if (this.shown === null) return n - (this.state?.first ?? 0);
        let lo = from;
        let hi = to;
        while (lo < hi) {
            const mid = (lo + hi) >> 1;
            if ((this.shown[mid] ?? Infinity) < n) lo = mid + 1;
            else hi = mid;
        }
        return lo;
    }

    /** Rows for the shown positions from…to−1 (parsed at once), also pushed onto `into`. */
    private makeRows(
        state: ConsoleState,
        from: number,
        to: number,
        into: DrawnRow[],
    ): DocumentFragment {
        const template = document.createElement('template');
        let html = '';
        for (let pos = from; pos < to; pos++) {
            html += `<div>${lineHtml(state.lines[this.numberAt(pos) - state.first] ?? '', this.theme)}</div>`;
        }
        template.innerHTML = html;
        let pos = from;
        for (const row of template.content.children) {
            into.push({ n: this.numberAt(pos++), row: row as HTMLElement });
        }
        return template.content;
    }
}
