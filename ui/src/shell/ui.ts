/**
 * Utilities every page uses: toast, message and confirmation dialogs, progress
 * dialog, status line, option list and field history.
 */
import { describeFailure } from '../session/errors';
import { button, el, setText } from './dom';
import { openModal, type TitleTone } from './modal';
import { readStored, writeStored } from './storage';

// ----- toast ---------------------------------------------------------------------------

export const TOAST_MS = 2500;
let toastTimer: ReturnType<typeof setTimeout> | undefined;

/** Shows `text` at the bottom centre for 2.5 s; a new toast restarts the time. */
export function toast(text: string): void {
    let node = document.getElementById('toast');
    if (node === null) {
        node = el('div', { id: 'toast', className: 'toast', attrs: { role: 'status' } });
        document.body.append(node);
    }
    node.textContent = text;
    node.classList.add('visible');
    clearTimeout(toastTimer);
    const shown = node;
    toastTimer = setTimeout(() => {
        shown.classList.remove('visible');
    }, TOAST_MS);
}

// ----- dialogs -------------------------------------------------------------------------

function textBlock(text: string): HTMLElement {
    return el('p', { className: 'modal-text', text });
}

/** A closed "Detalles" disclosure holding a failure's original words. */
export function detailsBlock(detail: string): HTMLElement {
    return el(
        'details',
        { className: 'failure-details' },
        el('summary', { text: 'Detalles' }),
        el('pre', { className: 'failure-detail', text: detail }),
    );
}

/** A failure in a message dialog: its Spanish text, the original under "Detalles". */
export function failureDialog(title: string, failure: unknown): Promise<void> {
    const { text, detail } = describeFailure(failure);
    return messageDialog(title, text, 'error', detail);
}

/** A message with one button "Aceptar"; resolves when it is closed. */
export function messageDialog(
    title: string,
    text: string,
    kind: 'error' | 'warning' = 'error',
    detail?: string,
): Promise<void> {
    return new Promise((resolve) => {
        const modal = openModal({
            title,
            tone: kind === 'error' ? 'danger' : 'warning',
            onEscape: () => {
                done();
            },
        });
        const done = (): void => {
            modal.close();
            resolve();
        };
        modal.card.classList.add('message-dialog');
        modal.body.append(textBlock(text));
        if (detail !== undefined) {
            modal.body.append(detailsBlock(detail));
        }
        const ok = button('Aceptar', { className: 'primary' }, done);
        modal.actions.append(ok);
        modal.focus(ok);
    });
}

interface ConfirmOptions {
    title: string;
    tone: TitleTone;
    text: string;
    cancelLabel: string;
    confirmLabel: string;
}

function confirmModal(options: ConfirmOptions): Promise<boolean> {
    return new Promise((resolve) => {
        const modal = openModal({
            title: options.title,
            tone: options.tone,
            onEscape: () => {
                finish(false);
            },
        });
        const finish = (answer: boolean): void => {
            modal.close();
            resolve(answer);
        };
        modal.card.classList.add('confirm-dialog');
        modal.body.append(textBlock(options.text));
        const cancel = button(options.cancelLabel, {}, () => {
            finish(false);
        });
        const confirm = button(options.confirmLabel, { className: 'primary' }, () => {
            finish(true);
        });
        modal.actions.append(cancel, confirm);
        modal.focus(cancel);
    });
}

/** A warning question with "Cancelar" and "Continuar"; true only for "Continuar". */
export function confirmDialog(title: string, text: string): Promise<boolean> {
    return confirmModal({
        title,
        tone: 'warning',
        text,
        cancelLabel: 'Cancelar',
        confirmLabel: 'Continuar',
    });
}

/** A question with the caller's button labels ("Cancelar" / "Aceptar" by default). */
export function confirmWithLabels(
    text: string,
    options: { title?: string; cancelLabel?: string; confirmLabel?: string } = {},
): Promise<boolean> {
    return confirmModal({
        title: options.title ?? 'Confirmar',
        tone: 'default',
        text,
        cancelLabel: options.cancelLabel ?? 'Cancelar',
        confirmLabel: options.confirmLabel ?? 'Aceptar',
    });
}

export interface ProgressDialog {
    /** Shows "{label}… ({i}/{n})" and fills i/n of the bar. */
    update(label: string, i: number, n: number): void;
    close(): void;
}

/** A progress card with a label (starting "Iniciando…") and a bar. */
export function progressDialog(title: string): ProgressDialog {
    const modal = openModal({ title, wide: true });
    modal.card.classList.add('progress-dialog');
    const label = el('p', { className: 'progress-label', text: 'Iniciando…' });
    const fill = el('div', { className: 'progress-fill' });
    const bar = el(
        'div',
        {
            className: 'progress-bar',
            attrs: {
                role: 'progressbar',
                'aria-valuemin': '0',
                'aria-valuemax': '100',
                'aria-valuenow': '0',
            },
        },
        fill,
    );
    modal.body.append(label, bar);
    modal.actions.remove();
    modal.focus(modal.card);
    return {
        update(text, i, n) {
            const percent = n > 0 ? Math.round((i / n) * 100) : 0;
            label.textContent = `${text}… (${String(i)}/${String(n)})`;
            fill.style.width = `${String(percent)}%`;
            bar.setAttribute('aria-valuenow', String(percent));
        },
        close() {
            modal.close();
        },
    };
}

// ----- status line ---------------------------------------------------------------------

export type StatusKind = 'ok' | 'err' | undefined;
/** `detail`: the original words of a failure, shown as the line's tooltip. */
export type StatusSetter = (text: string, kind?: StatusKind, detail?: string) => void;

/** Shows `text` in `node` with `detail` as its tooltip (none when absent). */
export function setTextWithDetail(node: HTMLElement, text: string, detail?: string): void {
    setText(node, text);
    if (detail === undefined || detail === text) {
        if (node.hasAttribute('title')) node.removeAttribute('title');
    } else if (node.title !== `Detalles: ${detail}`) {
        node.title = `Detalles: ${detail}`;
    }
}

/** A setter for a status line: muted text, green for "ok", red for "err". */
export function statusLine(node: HTMLElement): StatusSetter {
    node.classList.add('status-line');
    return (text, kind, detail) => {
        setTextWithDetail(node, text, detail);
        // A forced toggle that matches the current state changes nothing in the document.
        node.classList.toggle('ok', kind === 'ok');
        node.classList.toggle('err', kind === 'err');
    };
}

/** Shows a failure in a status line: the Spanish text in red, the original as its tooltip. */
export function showFailure(set: StatusSetter, failure: unknown): void {
    const { text, detail } = describeFailure(failure);
    set(text, 'err', detail);
}

// ----- option list ---------------------------------------------------------------------

export type OptionEntry = readonly [value: string | number, label: string];

/** Replaces the options of `select`; the one whose value equals `current` is selected. */
export function fillOptions(
    select: HTMLSelectElement,
    entries: Iterable<OptionEntry>,
    current?: string | number | null,
): void {
    const list = [...entries].map(([value, label]) => [String(value), label] as const);
    // The same options again (a rule run at every refresh) leave the list as it is: a new list
    // lays out and repaints the control.
    const same =
        select.options.length === list.length &&
        list.every(([value, label], i) => {
            const option = select.options[i];
            return option?.value === value && option.text === label;
        });
    const options = same
        ? [...select.options]
        : list.map(([value, label]) => {
              const option = el('option', { text: label });
              option.value = value;
              return option;
          });
    if (!same) select.replaceChildren(...options);
    if (current !== undefined && current !== null) {
        const wanted = String(current);
        for (const option of options) {
            const selected = option.value === wanted;
            if (option.selected !== selected) option.selected = selected;
        }
    }
}

// ----- field history -------------------------------------------------------------------

export const FIELD_HISTORY_PREFIX = 'rtu_field_hist_';
export const FIELD_HISTORY_SIZE = 8;

/** The values remembered for a field, newest first. */
export function fieldHistory(fieldKey: string): string[] {
    const stored = readStored(FIELD_HISTORY_PREFIX + fieldKey);
    if (stored === null) {
        return [];
    }
    try {
        const parsed: unknown = JSON.parse(stored);
        return Array.isArray(parsed)
            ? parsed.filter((v): v is string => typeof v === 'string')
            : [];
    } catch {
        return [];
    }
}

/** Puts `value` first in the field's history (no copies, at most 8); blank values are ignored. */
export function recordFieldHistory(fieldKey: string, value: string): void {
    if (value.trim() === '') {
        return;
    }
    const list = [value, ...fieldHistory(fieldKey).filter((v) => v !== value)].slice(
        0,
        FIELD_HISTORY_SIZE,
    );
    writeStored(FIELD_HISTORY_PREFIX + fieldKey, JSON.stringify(list));
}

/** Gives `input` a suggestion list from the field's history, refilled whenever it gets focus. */
export function attachFieldHistory(input: HTMLInputElement, fieldKey: string): void {
    const listId = `hist-${fieldKey}`;
    let list = document.getElementById(listId);
    if (!(list instanceof HTMLDataListElement)) {
        list = el('datalist', { id: listId });
        document.body.append(list);
    }
    const datalist = list;
    const fill = (): void => {
        datalist.replaceChildren(
            ...fieldHistory(fieldKey).map((value) => {
                const option = el('option');
                option.value = value;
                return option;
            }),
        );
    };
    input.setAttribute('list', listId);
    input.setAttribute('autocomplete', 'off');
    fill();
    input.addEventListener('focus', fill);
}

// ----- files ---------------------------------------------------------------------------

/** The text of a file the user chose (UTF-8). */
export function readFileText(file: Blob): Promise<string> {
    return new Promise((resolve, reject) => {
        const reader = new FileReader();
        reader.onload = () => {
            resolve(typeof reader.result === 'string' ? reader.result : '');
        };
        reader.onerror = () => {
            reject(reader.error ?? new Error('No se pudo leer el archivo'));
        };
        reader.readAsText(file);
    });
}
