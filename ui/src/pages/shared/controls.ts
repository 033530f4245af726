/**
 * Form controls the device pages share: cards, labelled fields, switches, check boxes,
 * selections, length-limited texts, bounded whole numbers and the page's action bar.
 */
import { button, el } from '../../shell/dom';
import { fillOptions, statusLine, type OptionEntry, type StatusSetter } from '../../shell/ui';
import { confirmLeave, hasUnsaved } from '../../shell/unsaved';

export function card(title: string, ...children: (Node | null)[]): HTMLElement {
    return el(
        'section',
        { className: 'card' },
        el('h3', { className: 'card-title', text: title }),
        ...children,
    );
}

/** A label above its control (and optional trailing nodes beside it). */
export function field(
    id: string,
    label: string,
    control: HTMLElement,
    ...after: Node[]
): HTMLElement {
    const row =
        after.length === 0
            ? control
            : el('div', { className: 'field-with-button' }, control, ...after);
    return el('div', { className: 'field' }, el('label', { text: label, attrs: { for: id } }), row);
}

export interface TextOptions {
    maxLength?: number;
    placeholder?: string;
    type?: 'text' | 'password';
}

export function textInput(id: string, options: TextOptions = {}): HTMLInputElement {
    const input = el('input', { id, type: options.type ?? 'text' });
    if (options.maxLength !== undefined) input.maxLength = options.maxLength;
    if (options.placeholder !== undefined) input.placeholder = options.placeholder;
    input.spellcheck = false;
    input.autocomplete = 'off';
    return input;
}

/** The show/hide button of a password input, as on the login screen. */
export { revealButton } from '../../shell/revealButton';

/** A switch: a check box drawn as a toggle, with its label after it. */
export function switchControl(
    id: string,
    label: string,
): { input: HTMLInputElement; node: HTMLElement } {
    const input = el('input', { id, type: 'checkbox', className: 'switch-input' });
    const node = el(
        'label',
        { className: 'switch', attrs: { for: id } },
        input,
        el('span', { className: 'switch-track', attrs: { 'aria-hidden': 'true' } }),
        el('span', { className: 'switch-label', text: label }),
    );
    return { input, node };
}

export function checkControl(
    id: string,
    label: string,
): { input: HTMLInputElement; node: HTMLElement } {
    const input = el('input', { id, type: 'checkbox' });
    const node = el(
        'label',
        { className: 'check', attrs: { for: id } },
        input,
        el('span', { text: label }),
    );
    return { input, node };
}

export function selectInput(id: string, options: Iterable<OptionEntry>): HTMLSelectElement {
    const select = el('select', { id });
    fillOptions(select, options);
    return select;
}

/** Selects `value` when the selection offers it; otherwise the first option. True when offered. */
export function selectValue(select: HTMLSelectElement, value: number | string): boolean {
    const wanted = String(value);
    const offered = [...select.options].some((o) => o.value === wanted);
    select.value = offered ? wanted : (select.options[0]?.value ?? '');
    return offered;
}

export function selectedNumber(select: HTMLSelectElement): number {
    const n = Number(select.value);
    return Number.isFinite(n) ? n : 0;
}

export interface NumberBounds {
    min: number;
    max?: number;
    /** Whole numbers only (the default). */
    integer?: boolean;
}

/** A number input that shows its bounds. */
export function numberInput(id: string, bounds: NumberBounds): HTMLInputElement {
    const input = el('input', { id, type: 'number' });
    input.min = String(bounds.min);
    if (bounds.max !== undefined) input.max = String(bounds.max);
    input.step = bounds.integer === false ? 'any' : '1';
    input.title = boundsText(bounds);
    return input;
}

export function boundsText(bounds: NumberBounds): string {
    const kind = bounds.integer === false ? 'número' : 'número entero';
    return bounds.max === undefined
        ? `${kind}, ${String(bounds.min)} o más`
        : `${kind} de ${String(bounds.min)} a ${String(bounds.max)}`;
}

/**
 * The typed number when it is within its bounds, else null. An empty or unreadable
 * input is not a number.
 */
export function boundedNumber(text: string, bounds: NumberBounds): number | null {
    const trimmed = text.trim();
    if (trimmed === '') return null;
    const n = Number(trimmed);
    if (!Number.isFinite(n)) return null;
    if (bounds.integer !== false && !Number.isInteger(n)) return null;
    if (n < bounds.min || (bounds.max !== undefined && n > bounds.max)) return null;
    return n;
}

/** Thrown by a page's save when a typed value cannot be sent; the message says why. */
export class FieldError extends Error {}

/**
 * Reads a number field for sending: its value, or a FieldError naming the field and
 * its bounds (the input is marked until it is edited again).
 */
export function readNumberField(
    input: HTMLInputElement,
    label: string,
    bounds: NumberBounds,
): number {
    const n = boundedNumber(input.value, bounds);
    if (n === null) {
        input.classList.add('invalid');
        input.addEventListener(
            'input',
            () => {
                input.classList.remove('invalid');
            },
            { once: true },
        );
        throw new FieldError(`${label}: ${boundsText(bounds)}`);
    }
    input.classList.remove('invalid');
    return n;
}

// ----- status line with timed notes -----------------------------------------------------

export const NOTE_MS = 2500;

export interface StatusNotes {
    node: HTMLElement;
    set: StatusSetter;
    /** A green note that clears itself after `ms` unless something else was shown meanwhile. */
    note(text: string, ms?: number): void;
    dispose(): void;
}

export function statusNotes(id: string): StatusNotes {
    const node = el('span', { id, attrs: { role: 'status' } });
    const set = statusLine(node);
    let timer: ReturnType<typeof setTimeout> | undefined;
    const stop = (): void => {
        clearTimeout(timer);
        timer = undefined;
    };
    return {
        node,
        set(text, kind, detail) {
            stop();
            set(text, kind, detail);
        },
        note(text, ms = NOTE_MS) {
            stop();
            set(text, 'ok');
            timer = setTimeout(() => {
                timer = undefined;
                if (node.textContent === text) set('');
            }, ms);
        },
        dispose: stop,
    };
}

/**
 * The buttons "Actualizar" and "Guardar"/"Aplicar" with the status line beside them.
 * "Actualizar" reads the device again over what the page shows: with changes not applied it
 * asks first, like any other way of leaving them.
 */
export function actionBar(
    offline: boolean,
    status: StatusNotes,
    onReload: () => void,
    onSave: () => void,
): { node: HTMLElement; reload: HTMLButtonElement; save: HTMLButtonElement } {
    const reload = button('Actualizar', { id: 'btn-reload' }, () => {
        if (!hasUnsaved()) {
            onReload();
            return;
        }
        void confirmLeave().then((go) => {
            if (go) onReload();
        });
    });
    const save = button(
        offline ? 'Guardar' : 'Aplicar',
        { id: 'btn-save', className: 'primary' },
        onSave,
    );
    const node = el('div', { className: 'page-actions' }, status.node, reload, save);
    return { node, reload, save };
}
