/**
 * The script editor: CodeMirror with the ostrelC language support, the error display with
 * its navigator, bracket colouring, comment continuation, Tidy, the two themes, full screen
 * and the page's own find panel. The page talks to it through `ScriptEditor`.
 */
import {
    autocompletion,
    completionKeymap,
    snippetCompletion,
    type Completion,
    type CompletionContext,
    type CompletionResult,
} from '@codemirror/autocomplete';
import {
    defaultKeymap,
    history,
    historyKeymap,
    indentLess,
    indentMore,
    insertTab,
} from '@codemirror/commands';
import {
    bracketMatching,
    HighlightStyle,
    indentRange,
    indentUnit,
    syntaxHighlighting,
} from '@codemirror/language';
import { highlightSelectionMatches } from '@codemirror/search';
import {
    Compartment,
    EditorSelection,
    EditorState,
    RangeSetBuilder,
    StateEffect,
    StateField,
    type Extension,
} from '@codemirror/state';
import {
    Decoration,
    drawSelection,
    EditorView,
    GutterMarker,
    gutterLineClass,
    highlightActiveLine,
    highlightActiveLineGutter,
    keymap,
    lineNumbers,
    showTooltip,
    ViewPlugin,
    type DecorationSet,
    type Tooltip,
    type ViewUpdate,
} from '@codemirror/view';
import { tags } from '@lezer/highlight';
import { button, el, iconButton, setIconFace } from '../../shell/dom';
import { ICONS } from '../../shell/icons';
import { readStored, writeStored } from '../../shell/storage';
import { bracketMarks, insideBlockComment } from './brackets';
import type { CompileError } from './compileAnswer';
import { enclosingCall, MAX_OPTIONS, optionsAt } from './completion';
import { FindPanel } from './findPanel';
import { ostrelC } from './language';
import { breakAfterOpenBraces } from './tidy';
import { signatureOf } from './words';

export const THEME_KEY = 'rtu_editor_theme';
export const ERROR_TOAST_MS = 5000;

export type ThemeName = 'dark' | 'light';

export function storedTheme(): ThemeName {
    return readStored(THEME_KEY) === 'light' ? 'light' : 'dark';
}

// ----- error marks ---------------------------------------------------------------------------

/** Marked lines (1-based) with their messages; empty when there are none. */
export type ErrorMarks = ReadonlyMap<number, readonly string[]>;

const setErrors = StateEffect.define<ErrorMarks>();

const errorField = StateField.define<ErrorMarks>({
    create: () => new Map(),
    update(value, tr) {
        for (const effect of tr.effects) if (effect.is(setErrors)) return effect.value;
        return tr.docChanged && value.size > 0 ? new Map() : value;
    },
});

class ErrorLineMarker extends GutterMarker {
    override elementClass = 'cm-error-gutter-line';
}
const errorMarker = new ErrorLineMarker();

const errorGutterClass = gutterLineClass.compute([errorField], (state) => {
    const marks = state.field(errorField);
    const builder = new RangeSetBuilder<GutterMarker>();
    for (const line of [...marks.keys()].sort((a, b) => a - b)) {
        builder.add(state.doc.line(line).from, state.doc.line(line).from, errorMarker);
    }
    return builder.finish();
});

const errorTooltip = showTooltip.compute([errorField, 'selection'], (state): Tooltip | null => {
    const marks = state.field(errorField);
    if (marks.size === 0) return null;
    const line = state.doc.lineAt(state.selection.main.head);
    const messages = marks.get(line.number);
    if (messages === undefined) return null;
    return {
        pos: line.from,
        above: true,
        strictSide: false,
        create: () => {
            const dom = el('div', { className: 'cm-error-tooltip', text: messages.join(' / ') });
            return { dom };
        },
    };
});

/** The marks of a compile's errors: every error on a line of the document. */
export function errorMarksOf(
    errors: readonly CompileError[],
    lines: number,
): Map<number, string[]> {
    const marks = new Map<number, string[]>();
    for (const error of errors) {
        if (error.line >= 1 && error.line <= lines) {
            const list = marks.get(error.line) ?? [];
            list.push(error.message);
            marks.set(error.line, list);
        }
    }
    return marks;
}

/** The navigator over the marked lines: "{i}/{n}", moving with wrap-around. */
export class ErrorNavigator {
    private lines: number[] = [];
    private index = 0;

    reset(lines: Iterable<number>): void {
        this.lines = [...new Set(lines)].sort((a, b) => a - b);
        this.index = 0;
    }

    get count(): number {
        return this.lines.length;
    }

    get text(): string {
        return `${String(this.index)}/${String(this.lines.length)}`;
    }

    /** The line moved to (1-based), or null without marks. */
    next(): number | null {
        if (this.lines.length === 0) return null;
        this.index = (this.index % this.lines.length) + 1;
        return this.lines[this.index - 1] ?? null;
    }

    previous(): number | null {
        if (this.lines.length === 0) return null;
        this.index = this.index <= 1 ? this.lines.length : this.index - 1;
        return this.lines[this.index - 1] ?? null;
    }
}

// ----- bracket colouring ---------------------------------------------------------------------

const depthMarks = [0, 1, 2].map((d) =>
    Decoration.mark({ class: `cm-bracket-depth-${String(d)}` }),
);
const unmatchedMark = Decoration.mark({ class: 'cm-bracket-unmatched' });

function bracketDecorations(state: EditorState): DecorationSet {
    const builder = new RangeSetBuilder<Decoration>();
    for (const mark of bracketMarks(state.doc.toString())) {
        const deco = mark.depth === null ? unmatchedMark : depthMarks[mark.depth];
        if (deco !== undefined) builder.add(mark.from, mark.from + 1, deco);
    }
    return builder.finish();
}

const bracketColours = ViewPlugin.fromClass(
    class {
        decorations: DecorationSet;
        constructor(view: EditorView) {
            this.decorations = bracketDecorations(view.state);
        }
        update(update: ViewUpdate): void {
            if (update.docChanged) this.decorations = bracketDecorations(update.state);
        }
    },
    { decorations: (plugin) => plugin.decorations },
);

// ----- keys ------------------------------------------------------------------------------------

/** Enter in a line comment continues it on the next line with the same indentation. */
export function continueLineComment(view: EditorView): boolean {
    const state = view.state;
    const text = state.doc.toString();
    const inserts: { at: number; indent: string }[] = [];
    for (const range of state.selection.ranges) {
        const line = state.doc.lineAt(range.head);
        const before = line.text.slice(0, range.head - line.from);
        const indent = /^[ \t]*/.exec(before)?.[0] ?? '';
        if (!before.slice(indent.length).startsWith('//')) return false;
        if (insideBlockComment(text, range.head)) return false;
        inserts.push({ at: range.head, indent });
    }
    view.dispatch(
        state.changeByRange((range) => {
            const found = inserts.find((i) => i.at === range.head);
            const insert = `\n${found?.indent ?? ''}// `;
            return {
                changes: { from: range.from, to: range.to, insert },
                range: EditorSelection.cursor(range.from + insert.length),
            };
        }),
    );
    return true;
}

function tabKey(view: EditorView): boolean {
    if (view.state.selection.ranges.some((r) => !r.empty)) return indentMore(view);
    return insertTab(view);
}

// ----- completion and signatures ---------------------------------------------------------------

function completionSource(context: CompletionContext): CompletionResult | null {
    const word = context.matchBefore(/[A-Za-z_][A-Za-z0-9_]*/);
    if (word === null && !context.explicit) return null;
    const text = context.state.doc.toString();
    const options = optionsAt(text, context.pos);
    if (options.length === 0) return null;
    const completions: Completion[] = options.map((o) => {
        const base: Completion = { label: o.label, type: o.type };
        if (o.detail !== undefined) base.detail = o.detail;
        return o.template !== undefined ? snippetCompletion(o.template, base) : base;
    });
    return { from: word?.from ?? context.pos, options: completions, validFor: /^[A-Za-z0-9_]*$/ };
}

const signatureTooltip = StateField.define<Tooltip | null>({
    create: () => null,
    update(_value, tr) {
        const state = tr.state;
        const pos = state.selection.main.head;
        const call = enclosingCall(state.doc.toString(), pos, ';}');
        const text = call === null ? undefined : signatureOf(call.name);
        if (text === undefined) return null;
        return {
            pos,
            above: true,
            create: () => ({ dom: el('div', { className: 'cm-sig-tooltip', text }) }),
        };
    },
    provide: (field) => showTooltip.from(field),
});

// ----- themes ----------------------------------------------------------------------------------

function themeOf(name: ThemeName): Extension {
    const dark = name === 'dark';
    const [d0, d1, d2] = dark
        ? ['#ffd700', '#da70d6', '#179fff']
        : ['#0431fa', '#319331', '#7b3814'];
    const style = HighlightStyle.define(
        dark
            ? [
                  { tag: tags.keyword, color: '#569cd6' },
                  { tag: tags.typeName, color: '#4ec9b0' },
                  { tag: tags.standard(tags.variableName), color: '#dcdcaa' },
                  { tag: tags.atom, color: '#4fc1ff' },
                  { tag: tags.comment, color: '#6a9955', fontStyle: 'italic' },
                  { tag: tags.number, color: '#b5cea8' },
                  { tag: tags.string, color: '#ce9178' },
                  { tag: tags.operator, color: '#d4d4d4' },
              ]
            : [
                  { tag: tags.keyword, color: '#0000ff' },
                  { tag: tags.typeName, color: '#267f99' },
                  { tag: tags.standard(tags.variableName), color: '#795e26' },
                  { tag: tags.atom, color: '#0070c1' },
                  { tag: tags.comment, color: '#008000', fontStyle: 'italic' },
                  { tag: tags.number, color: '#098658' },
                  { tag: tags.string, color: '#a31515' },
                  { tag: tags.operator, color: '#000000' },
              ],
    );
    const theme = EditorView.theme(
        {
            '&': {
                backgroundColor: dark ? '#1e1e1e' : '#ffffff',
                color: dark ? '#d4d4d4' : '#1e1e1e',
                height: '100%',
            },
            '.cm-content': { caretColor: dark ? '#aeafad' : '#000000' },
            '.cm-gutters': {
                backgroundColor: dark ? '#1e1e1e' : '#f5f5f5',
                color: dark ? '#858585' : '#237893',
                border: 'none',
            },
            '.cm-activeLine': { backgroundColor: dark ? '#2a2d2e' : '#f0f4ff' },
            '.cm-activeLineGutter': { backgroundColor: dark ? '#2a2d2e' : '#e8eefc' },
            '&.cm-focused .cm-selectionBackground, .cm-selectionBackground': {
                backgroundColor: dark ? '#264f78' : '#add6ff',
            },
            '.cm-bracket-depth-0': { color: d0 },
            '.cm-bracket-depth-1': { color: d1 },
            '.cm-bracket-depth-2': { color: d2 },
            '.cm-bracket-unmatched': {
                color: '#ff3b30',
                textDecoration: 'underline wavy #ff3b30',
            },
            '.cm-error-gutter-line': { color: '#ff3b30', fontWeight: 'bold' },
            '.cm-find-match': { backgroundColor: dark ? '#613214' : '#ffe58a' },
            '.cm-tooltip': {
                backgroundColor: dark ? '#252526' : '#f8f8f8',
                color: dark ? '#d4d4d4' : '#1e1e1e',
            },
        },
        { dark },
    );
    return [theme, syntaxHighlighting(style)];
}

// ----- the editor ------------------------------------------------------------------------------

export interface ScriptEditorOptions {
    /** Called after every edit with the new text. */
    onChange(text: string): void;
}

export class ScriptEditor {
    readonly view: EditorView;
    /** The tools row of the editor card. */
    readonly tools: HTMLElement;
    /** The editor itself with its find panel and error toast, placed in the card. */
    readonly host: HTMLElement;
    private readonly themeSlot = new Compartment();
    private theme: ThemeName;
    private readonly navigator = new ErrorNavigator();
    private readonly nav: HTMLElement;
    private readonly navCount: HTMLElement;
    private readonly toastNode: HTMLElement;
    private readonly themeButton: HTMLButtonElement;
    private readonly expandButton: HTMLButtonElement;
    private readonly find: FindPanel;
    private toastTimer: ReturnType<typeof setTimeout> | undefined;
    private fullScreen: { backdrop: HTMLElement; placeholder: Comment } | null = null;

    constructor(text: string, options: ScriptEditorOptions) {
        this.theme = storedTheme();
        this.toastNode = el('div', {
            id: 'sc-error-toast',
            className: 'sc-error-toast',
            hidden: true,
        });
        const frame = el('div', { className: 'sc-editor-frame' });
        this.host = el('div', { className: 'sc-editor-host' }, frame, this.toastNode);

        const enter = keymap.of([{ key: 'Enter', run: continueLineComment }]);
        const state = EditorState.create({
            doc: text,
            extensions: [
                lineNumbers(),
                highlightActiveLine(),
                highlightActiveLineGutter(),
                history(),
                drawSelection(),
                bracketMatching(),
                highlightSelectionMatches({ wholeWords: true }),
                indentUnit.of('\t'),
                EditorState.tabSize.of(4),
                ostrelC,
                bracketColours,
                errorField,
                errorGutterClass,
                errorTooltip,
                signatureTooltip,
                autocompletion({ override: [completionSource], maxRenderedOptions: MAX_OPTIONS }),
                enter,
                keymap.of([
                    { key: 'Tab', run: tabKey, shift: indentLess },
                    { key: 'Mod-f', run: () => this.openFind(false), preventDefault: true },
                    { key: 'Ctrl-h', run: () => this.openFind(true), preventDefault: true },
                    // Escape in the editor closes an open find panel too, not only in its fields.
                    { key: 'Escape', run: () => this.closeFind() },
                    ...completionKeymap,
                    ...defaultKeymap,
                    ...historyKeymap,
                ]),
                this.themeSlot.of(themeOf(this.theme)),
                EditorView.updateListener.of((update) => {
                    if (update.docChanged) {
                        options.onChange(update.state.doc.toString());
                        if (update.startState.field(errorField).size > 0) this.hideNavigator();
                    }
                }),
            ],
        });
        this.view = new EditorView({ state, parent: frame });
        this.find = new FindPanel(this.view);
        frame.prepend(this.find.dom);

        this.navCount = el('span', {
            id: 'sc-error-nav-count',
            className: 'sc-error-nav-count',
            text: '0/0',
        });
        this.nav = el(
            'span',
            { id: 'sc-error-nav', className: 'sc-error-nav', hidden: true },
            iconButton('▲', ICONS.up, { className: 'small', title: 'Error anterior' }, () => {
                this.moveTo(this.navigator.previous());
            }),
            this.navCount,
            iconButton('▼', ICONS.down, { className: 'small', title: 'Siguiente error' }, () => {
                this.moveTo(this.navigator.next());
            }),
        );
        this.themeButton = iconButton(
            '◐',
            ICONS.theme,
            { id: 'btn-theme-toggle', className: 'small' },
            () => {
                this.setTheme(this.theme === 'dark' ? 'light' : 'dark');
            },
        );
        this.expandButton = iconButton(
            '⤢',
            ICONS.expand,
            { id: 'btn-expand-editor', className: 'small', title: 'Pantalla completa' },
            () => {
                this.toggleFullScreen();
            },
        );
        this.tools = el(
            'div',
            { className: 'sc-editor-tools' },
            this.nav,
            iconButton(
                '🔍',
                ICONS.search,
                { id: 'btn-search-toggle', className: 'small', title: 'Buscar (Ctrl+F)' },
                () => {
                    this.openFind(false);
                },
            ),
            this.themeButton,
            button(
                'Tidy',
                { id: 'btn-tidy', className: 'small', title: 'Indentar todo el código' },
                () => {
                    this.tidy();
                },
            ),
            this.expandButton,
        );
        this.paintThemeButton();
    }

    get text(): string {
        return this.view.state.doc.toString();
    }

    /** Replaces the whole document. */
    set text(value: string) {
        this.view.dispatch({
            changes: { from: 0, to: this.view.state.doc.length, insert: value },
            selection: EditorSelection.cursor(0),
        });
    }

    get themeName(): ThemeName {
        return this.theme;
    }

    setTheme(name: ThemeName): void {
        this.theme = name;
        writeStored(THEME_KEY, name);
        this.view.dispatch({ effects: this.themeSlot.reconfigure(themeOf(name)) });
        this.paintThemeButton();
    }

    private paintThemeButton(): void {
        this.themeButton.title =
            this.theme === 'dark' ? 'Cambiar a tema claro' : 'Cambiar a tema oscuro';
        this.host.dataset.theme = this.theme;
    }

    /** Shows a compile's errors (or clears them after a success). */
    showCompileResult(result: { success: boolean; errors: readonly CompileError[] }): void {
        if (result.success || result.errors.length === 0) {
            this.clearMarks();
            return;
        }
        const marks = errorMarksOf(result.errors, this.view.state.doc.lines);
        this.view.dispatch({ effects: setErrors.of(marks) });
        this.navigator.reset(marks.keys());
        this.nav.hidden = marks.size === 0;
        this.navCount.textContent = this.navigator.text;
        const first = result.errors[0];
        if (result.errors.length === 1 && first !== undefined) {
            this.showToast(
                first.line > 0
                    ? `✗ Línea ${String(first.line)}: ${first.message}`
                    : `✗ ${first.message}`,
            );
        } else {
            this.showToast(`✗ ${String(result.errors.length)} errores de compilación`);
        }
    }

    clearMarks(): void {
        if (this.view.state.field(errorField).size > 0) {
            this.view.dispatch({ effects: setErrors.of(new Map()) });
        }
        this.hideNavigator();
    }

    get markedLines(): number[] {
        return [...this.view.state.field(errorField).keys()].sort((a, b) => a - b);
    }

    private hideNavigator(): void {
        this.navigator.reset([]);
        this.nav.hidden = true;
        this.navCount.textContent = this.navigator.text;
    }

    private showToast(text: string): void {
        this.toastNode.textContent = text;
        this.toastNode.hidden = false;
        clearTimeout(this.toastTimer);
        this.toastTimer = setTimeout(() => {
            this.toastNode.hidden = true;
        }, ERROR_TOAST_MS);
    }

    private moveTo(line: number | null): void {
        this.navCount.textContent = this.navigator.text;
        if (line === null || line > this.view.state.doc.lines) return;
        const from = this.view.state.doc.line(line).from;
        this.view.dispatch({ selection: EditorSelection.cursor(from), scrollIntoView: true });
        this.view.focus();
    }

    /** A line break after "{" that has more on its line, then every line re-indented. */
    tidy(): void {
        const before = this.text;
        const broken = breakAfterOpenBraces(before);
        if (broken !== before) {
            this.view.dispatch({
                changes: { from: 0, to: this.view.state.doc.length, insert: broken },
            });
        }
        const changes = indentRange(this.view.state, 0, this.view.state.doc.length);
        if (!changes.empty) this.view.dispatch({ changes });
        this.view.focus();
    }

    private closeFind(): boolean {
        if (!this.find.isOpen) return false;
        this.find.close();
        return true;
    }

    private openFind(withReplace: boolean): boolean {
        this.find.open(withReplace);
        return true;
    }

    toggleFullScreen(): void {
        if (this.fullScreen !== null) {
            this.leaveFullScreen();
            return;
        }
        const placeholder = document.createComment('editor');
        this.host.replaceWith(placeholder);
        const dialog = el('div', { className: 'sc-editor-fullscreen' }, this.host);
        const backdrop = el('div', { className: 'modal-backdrop sc-editor-backdrop' }, dialog);
        backdrop.addEventListener('mousedown', (event) => {
            if (event.target === backdrop) this.leaveFullScreen();
        });
        document.body.append(backdrop);
        dialog.prepend(this.tools);
        this.fullScreen = { backdrop, placeholder };
        setIconFace(this.expandButton, '✕', ICONS.close);
        this.expandButton.title = 'Minimizar';
        this.view.requestMeasure();
        this.view.focus();
    }

    private toolsHome: HTMLElement | null = null;

    /** Where the tools go back to when full screen ends. */
    placeTools(parent: HTMLElement): void {
        this.toolsHome = parent;
        parent.append(this.tools);
    }

    leaveFullScreen(): void {
        if (this.fullScreen === null) return;
        const { backdrop, placeholder } = this.fullScreen;
        this.fullScreen = null;
        placeholder.replaceWith(this.host);
        this.toolsHome?.append(this.tools);
        backdrop.remove();
        setIconFace(this.expandButton, '⤢', ICONS.expand);
        this.expandButton.title = 'Pantalla completa';
        this.view.requestMeasure();
    }

    destroy(): void {
        clearTimeout(this.toastTimer);
        this.leaveFullScreen();
        this.find.close();
        this.view.destroy();
    }
}
