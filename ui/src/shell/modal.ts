/**
 * The modal card every dialog of the page is built on: a backdrop, a titled card,
 * focus kept inside while it is open and given back when it closes.
 */
import { el } from './dom';

export type TitleTone = 'default' | 'danger' | 'warning';

export interface ModalOptions {
    id?: string;
    title: string;
    tone?: TitleTone;
    /** Runs on Escape; without it Escape does nothing. */
    onEscape?: () => void;
    /** A wider card, for dialogs with progress or forms. */
    wide?: boolean;
}

export interface Modal {
    readonly backdrop: HTMLElement;
    readonly card: HTMLElement;
    readonly body: HTMLElement;
    readonly actions: HTMLElement;
    readonly title: HTMLElement;
    /** Focuses the first enabled control (or `target`). */
    focus(target?: HTMLElement): void;
    close(): void;
    readonly closed: boolean;
}

let counter = 0;

const FOCUSABLE =
    'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])';

function visibleFocusables(root: HTMLElement): HTMLElement[] {
    return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
        (node) => node.closest('[hidden]') === null,
    );
}

export function openModal(options: ModalOptions): Modal {
    counter += 1;
    const titleId = `modal-title-${String(counter)}`;
    const previousFocus =
        document.activeElement instanceof HTMLElement ? document.activeElement : null;

    const title = el('h2', {
        id: titleId,
        className: `modal-title tone-${options.tone ?? 'default'}`,
        text: options.title,
    });
    const body = el('div', { className: 'modal-body' });
    const actions = el('div', { className: 'modal-actions' });
    const card = el(
        'div',
        {
            className: options.wide === true ? 'modal modal-wide' : 'modal',
            attrs: { role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': titleId },
        },
        title,
        body,
        actions,
    );
    if (options.id !== undefined) {
        card.id = options.id;
    }
    const backdrop = el('div', { className: 'modal-backdrop' }, card);

    let closed = false;
    const onKey = (event: KeyboardEvent): void => {
        if (event.key === 'Escape' && options.onEscape !== undefined) {
            event.preventDefault();
            options.onEscape();
        } else if (event.key === 'Tab') {
            const items = visibleFocusables(card);
            const first = items[0];
            const last = items[items.length - 1];
            if (first === undefined || last === undefined) {
                event.preventDefault();
            } else if (event.shiftKey && document.activeElement === first) {
                event.preventDefault();
                last.focus();
            } else if (!event.shiftKey && document.activeElement === last) {
                event.preventDefault();
                first.focus();
            }
        }
    };
    backdrop.addEventListener('keydown', onKey);
    document.body.append(backdrop);

    const modal: Modal = {
        backdrop,
        card,
        body,
        actions,
        title,
        get closed() {
            return closed;
        },
        focus(target?: HTMLElement) {
            (target ?? visibleFocusables(card)[0] ?? card).focus();
        },
        close() {
            if (closed) {
                return;
            }
            closed = true;
            backdrop.removeEventListener('keydown', onKey);
            backdrop.remove();
            if (previousFocus?.isConnected === true) {
                previousFocus.focus();
            }
        },
    };
    card.tabIndex = -1;
    return modal;
}
