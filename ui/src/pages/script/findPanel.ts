/** The page's own find and replace panel over the editor. */
import { EditorSelection, StateEffect, StateField } from '@codemirror/state';
import { Decoration, EditorView, type DecorationSet } from '@codemirror/view';
import { button, el, iconButton } from '../../shell/dom';
import { ICONS } from '../../shell/icons';
import { countText, findMatches, firstFrom, type Match } from './findText';

export const REPLACED_NOTE_MS = 1400;

const setFindMarks = StateEffect.define<readonly Match[]>();
const findMark = Decoration.mark({ class: 'cm-find-match' });

/** The highlighted matches; an edit maps them until the panel searches again. */
export const findMarks = StateField.define<DecorationSet>({
    create: () => Decoration.none,
    update(value, tr) {
        for (const effect of tr.effects) {
            if (effect.is(setFindMarks)) {
                return Decoration.set(effect.value.map((m) => findMark.range(m.from, m.to)));
            }
        }
        return value.map(tr.changes);
    },
    provide: (field) => EditorView.decorations.from(field),
});

export class FindPanel {
    readonly dom: HTMLElement;
    private readonly query: HTMLInputElement;
    private readonly replace: HTMLInputElement;
    private readonly replaceRow: HTMLElement;
    private readonly count: HTMLElement;
    private readonly caseButton: HTMLButtonElement;
    private caseSensitive = false;
    private matches: Match[] = [];
    private current = -1;
    private noteTimer: ReturnType<typeof setTimeout> | undefined;

    constructor(private readonly view: EditorView) {
        view.dispatch({ effects: StateEffect.appendConfig.of(findMarks) });
        this.query = el('input', {
            type: 'text',
            className: 'sc-find-query',
            attrs: { placeholder: 'Buscar' },
        });
        this.replace = el('input', {
            type: 'text',
            className: 'sc-find-replace',
            attrs: { placeholder: 'Reemplazar' },
        });
        this.count = el('span', { className: 'sc-find-count' });
        this.caseButton = button(
            'Aa',
            { className: 'small sc-find-case', title: 'Coincidir mayúsculas/minúsculas (Alt+C)' },
            () => {
                this.toggleCase();
            },
        );
        const toggleReplace = iconButton(
            '⇄',
            ICONS.swap,
            { className: 'small', title: 'Alternar reemplazar (Ctrl+H)' },
            () => {
                this.replaceRow.hidden = !this.replaceRow.hidden;
            },
        );
        this.replaceRow = el(
            'div',
            { className: 'sc-find-row', hidden: true },
            this.replace,
            iconButton(
                '↵',
                ICONS.enter,
                { className: 'small', title: 'Reemplazar (Enter)' },
                () => {
                    this.replaceCurrent();
                },
            ),
            iconButton(
                '⇊',
                ICONS.replaceAll,
                { className: 'small', title: 'Reemplazar todo' },
                () => {
                    this.replaceAll();
                },
            ),
        );
        this.dom = el(
            'div',
            { className: 'sc-find-panel', hidden: true },
            el(
                'div',
                { className: 'sc-find-row' },
                toggleReplace,
                this.query,
                this.caseButton,
                this.count,
                iconButton(
                    '↑',
                    ICONS.arrowUp,
                    { className: 'small', title: 'Anterior (Shift+F3)' },
                    () => {
                        this.step(-1);
                    },
                ),
                iconButton(
                    '↓',
                    ICONS.arrowDown,
                    { className: 'small', title: 'Siguiente (F3)' },
                    () => {
                        this.step(1);
                    },
                ),
                iconButton('✕', ICONS.close, { className: 'small', title: 'Cerrar (Esc)' }, () => {
                    this.close();
                }),
            ),
            this.replaceRow,
        );
        this.query.addEventListener('input', () => {
            this.search(this.view.state.selection.main.from);
        });
        this.query.addEventListener('keydown', (event) => {
            this.onQueryKey(event);
        });
        this.replace.addEventListener('keydown', (event) => {
            if (event.key === 'Enter') {
                event.preventDefault();
                this.replaceCurrent();
            } else {
                this.commonKey(event);
            }
        });
    }

    get isOpen(): boolean {
        return !this.dom.hidden;
    }

    open(withReplace: boolean): void {
        this.dom.hidden = false;
        if (withReplace) this.replaceRow.hidden = false;
        const sel = this.view.state.selection.main;
        if (!sel.empty) {
            const text = this.view.state.sliceDoc(sel.from, sel.to);
            if (!text.includes('\n')) this.query.value = text;
        }
        this.search(sel.from);
        this.query.focus();
        this.query.select();
    }

    close(): void {
        clearTimeout(this.noteTimer);
        if (this.dom.hidden) return;
        this.dom.hidden = true;
        this.matches = [];
        this.current = -1;
        this.view.dispatch({ effects: setFindMarks.of([]) });
        this.view.focus();
    }

    private toggleCase(): void {
        this.caseSensitive = !this.caseSensitive;
        this.caseButton.classList.toggle('active', this.caseSensitive);
        this.search(this.view.state.selection.main.from);
    }

    private commonKey(event: KeyboardEvent): void {
        if (event.key === 'Escape') {
            event.preventDefault();
            this.close();
        } else if (
            event.key === 'F3' ||
            (event.key.toLowerCase() === 'g' && (event.ctrlKey || event.metaKey))
        ) {
            event.preventDefault();
            this.step(event.shiftKey ? -1 : 1);
        }
    }

    private onQueryKey(event: KeyboardEvent): void {
        if (event.key === 'Enter') {
            event.preventDefault();
            this.step(event.shiftKey ? -1 : 1);
        } else if (event.altKey && event.key.toLowerCase() === 'c') {
            event.preventDefault();
            this.toggleCase();
        } else if (event.key.toLowerCase() === 'h' && event.ctrlKey) {
            event.preventDefault();
            this.replaceRow.hidden = false;
            this.replace.focus();
        } else {
            this.commonKey(event);
        }
    }

    /** Searches again; the current match is the first at or after `from`. */
    private search(from: number): void {
        const query = this.query.value;
        this.matches = findMatches(this.view.state.doc.toString(), query, this.caseSensitive);
        this.current = firstFrom(this.matches, from);
        this.paint();
    }

    private paint(): void {
        const others = this.matches.filter((_, i) => i !== this.current);
        const effects = [setFindMarks.of(others)];
        const match = this.matches[this.current];
        if (match !== undefined) {
            this.view.dispatch({
                effects,
                selection: EditorSelection.single(match.from, match.to),
                scrollIntoView: true,
            });
        } else {
            this.view.dispatch({ effects });
        }
        this.count.textContent = countText(this.query.value, this.current, this.matches.length);
    }

    private step(direction: 1 | -1): void {
        if (this.matches.length === 0) return;
        const n = this.matches.length;
        this.current = (this.current + direction + n) % n;
        this.paint();
    }

    private replaceCurrent(): void {
        const match = this.matches[this.current];
        if (match === undefined) return;
        const insert = this.replace.value;
        this.view.dispatch({ changes: { from: match.from, to: match.to, insert } });
        this.search(match.from + insert.length);
    }

    private replaceAll(): void {
        const n = this.matches.length;
        if (n === 0) return;
        const insert = this.replace.value;
        this.view.dispatch({
            changes: this.matches.map((m) => ({ from: m.from, to: m.to, insert })),
        });
        this.search(0);
        this.count.textContent = n === 1 ? '1 reemplazo' : `${String(n)} reemplazos`;
        clearTimeout(this.noteTimer);
        this.noteTimer = setTimeout(() => {
            this.count.textContent = countText(this.query.value, this.current, this.matches.length);
        }, REPLACED_NOTE_MS);
    }
}
