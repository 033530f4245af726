/**
 * "Revisar importación": what a configuration would change, module by module, with a
 * checkbox per changed module; the script's source as a side-by-side text diff. The same
 * view, read-only, serves "Comparar con archivo" and the restore points' "Comparar".
 */
import '../styles/review.css';
import { MergeView } from '@codemirror/merge';
import { EditorState } from '@codemirror/state';
import { EditorView, lineNumbers } from '@codemirror/view';
import { button, el } from '../shell/dom';
import { openModal } from '../shell/modal';
import type { ModuleComparison } from './compare';

export const NOTHING_CHANGES = 'El archivo coincide con la configuración del equipo.';

export interface ScriptSources {
    current: string | null;
    incoming: string | null;
    /** Whether the program fields (bytecode and tables) differ. */
    programDiffers: boolean;
}

export interface ReviewOptions {
    title: string;
    /** Column names: what is there now, and what would be written. */
    currentName: string;
    incomingName: string;
    modules: readonly ModuleComparison[];
    script: ScriptSources | null;
    /** With a selection: checkboxes and "Importar seleccionados"; without: only "Cerrar". */
    selectable: boolean;
    /** Shown when nothing differs; the import's own text by default. */
    sameText?: string;
}

function changeCount(n: number): string {
    return n === 1 ? '1 campo cambia' : `${String(n)} campos cambian`;
}

function sourceDiff(sources: ScriptSources, options: ReviewOptions): HTMLElement {
    const box = el('div', { className: 'review-script', dataset: { scriptDiff: '' } });
    const same = (sources.current ?? '') === (sources.incoming ?? '');
    box.append(
        el('p', {
            className: 'review-note',
            dataset: { programDiffers: String(sources.programDiffers) },
            text: sources.programDiffers
                ? 'El programa compilado (bytecode y tablas) es distinto.'
                : 'El programa compilado (bytecode y tablas) es igual.',
        }),
    );
    if (same) {
        box.append(el('p', { className: 'review-note', text: 'El código fuente es igual.' }));
        return box;
    }
    box.append(
        el(
            'div',
            { className: 'review-script-heads' },
            el('span', { text: options.currentName }),
            el('span', { text: options.incomingName }),
        ),
    );
    const readOnly = [lineNumbers(), EditorState.readOnly.of(true), EditorView.editable.of(false)];
    const parent = el('div', { className: 'review-merge' });
    new MergeView({
        a: { doc: sources.current ?? '(sin código fuente)', extensions: readOnly },
        b: { doc: sources.incoming ?? '(sin código fuente)', extensions: readOnly },
        parent,
        collapseUnchanged: { margin: 3, minSize: 6 },
    });
    box.append(parent);
    return box;
}

function changedSection(
    module: ModuleComparison,
    options: ReviewOptions,
    onToggle: () => void,
): HTMLElement {
    const head = el('div', { className: 'review-module-head' });
    const title = el('span', { className: 'review-module-title', text: module.label });
    if (options.selectable) {
        const box = el('input', { type: 'checkbox', dataset: { moduleCheck: module.key } });
        box.checked = true;
        box.addEventListener('change', onToggle);
        head.append(el('label', { className: 'review-check' }, box, title));
    } else {
        head.append(title);
    }
    const count =
        module.state === 'absent'
            ? `no está en ${options.currentName.toLowerCase()}`
            : changeCount(module.changes.length);
    head.append(el('span', { className: 'review-count', text: count }));
    const rows = el(
        'ul',
        { className: 'review-fields' },
        ...module.changes.map((change) =>
            el(
                'li',
                { dataset: { field: change.path }, className: change.secret ? 'secret' : '' },
                el('span', { className: 'review-field', text: change.path }),
                ': ',
                el('span', { className: 'review-current', text: change.current }),
                ' → ',
                el('span', { className: 'review-incoming', text: change.incoming }),
            ),
        ),
    );
    const section = el(
        'section',
        { className: 'review-module', dataset: { module: module.key, state: module.state } },
        head,
    );
    if (module.changes.length > 0) section.append(rows);
    if (module.key === 'script' && options.script !== null) {
        section.append(sourceDiff(options.script, options));
    }
    return section;
}

function quietSection(module: ModuleComparison): HTMLElement {
    const text = module.state === 'same' ? 'sin cambios' : 'no incluido';
    return el(
        'details',
        { className: 'review-module quiet', dataset: { module: module.key, state: module.state } },
        el(
            'summary',
            {},
            el('span', { className: 'review-module-title', text: module.label }),
            el('span', { className: 'review-count', text }),
        ),
        el('p', {
            className: 'review-note',
            text:
                module.state === 'same'
                    ? 'Todos sus campos son iguales.'
                    : 'El archivo no trae este módulo: no se escribe.',
        }),
    );
}

/** Whether anything would change at all. */
export function anythingChanges(modules: readonly ModuleComparison[]): boolean {
    return modules.some((m) => m.state === 'changed' || m.state === 'absent');
}

/**
 * Shows the review. Resolves with the keys of the ticked modules when the user applies,
 * or null when they cancel (always null when not selectable).
 */
export function reviewDialog(options: ReviewOptions): Promise<Set<string> | null> {
    return new Promise((resolve) => {
        const finish = (value: Set<string> | null): void => {
            modal.close();
            resolve(value);
        };
        const modal = openModal({
            id: 'import-review',
            title: options.title,
            wide: true,
            onEscape: () => {
                finish(null);
            },
        });
        modal.card.classList.add('review-dialog');
        const changed = options.modules.filter(
            (m) => m.state === 'changed' || m.state === 'absent',
        );
        const apply = button('Importar seleccionados', {
            id: 'import-review-apply',
            className: 'primary',
        });
        const checks = (): HTMLInputElement[] => [
            ...modal.body.querySelectorAll<HTMLInputElement>('input[data-module-check]'),
        ];
        const onToggle = (): void => {
            apply.disabled = !checks().some((c) => c.checked);
        };
        modal.body.append(
            el(
                'p',
                { className: 'review-legend' },
                'Cada fila: ',
                el('span', { className: 'review-field', text: 'campo' }),
                ': ',
                el('span', { className: 'review-current', text: options.currentName }),
                ' → ',
                el('span', { className: 'review-incoming', text: options.incomingName }),
            ),
        );
        const list = el('div', { className: 'review-list' });
        for (const module of options.modules) {
            list.append(
                module.state === 'changed' || module.state === 'absent'
                    ? changedSection(module, options, onToggle)
                    : quietSection(module),
            );
        }
        if (changed.length === 0) {
            list.prepend(
                el('p', { className: 'review-same', text: options.sameText ?? NOTHING_CHANGES }),
            );
        }
        modal.body.append(list);
        if (options.selectable) {
            const cancel = button('Cancelar', { id: 'import-review-cancel' }, () => {
                finish(null);
            });
            apply.addEventListener('click', () => {
                const keys = new Set(
                    checks()
                        .filter((c) => c.checked)
                        .map((c) => c.dataset.moduleCheck ?? ''),
                );
                finish(keys);
            });
            modal.actions.append(cancel, apply);
            onToggle();
        } else {
            modal.actions.append(
                button('Cerrar', { id: 'import-review-cancel', className: 'primary' }, () => {
                    finish(null);
                }),
            );
        }
        modal.focus();
    });
}
