/**
 * Changes a page holds and has not applied. The page shown registers a guard; every way of
 * leaving it (another section or tab, "Actualizar", disconnecting, "Salir", importing a file,
 * closing the window, or the page's own actions that replace what it shows) first asks
 * `confirmLeave`, which lets the user apply, discard or stay when something is unapplied.
 */
import { session } from '../session';
import { button, el } from './dom';
import { openModal } from './modal';

export interface UnsavedGuard {
    /** Whether something was changed and not applied. */
    dirty(): boolean;
    /** The page's "Aplicar" ("Guardar" offline): true when it went through. */
    apply(): Promise<boolean>;
    /** Puts back what the page showed before the changes (after "Descartar"). */
    discard(): void;
}

export const UNSAVED_TITLE = 'Cambios sin aplicar';
export const UNSAVED_TEXT =
    'Hay cambios que todavía no se aplicaron al equipo. ¿Qué desea hacer con ellos?';
export const UNSAVED_TEXT_OFFLINE =
    'Hay cambios que todavía no se guardaron en la configuración offline. ¿Qué desea hacer con ellos?';

let guard: UnsavedGuard | null = null;
const listeners = new Set<() => void>();
let asking: Promise<boolean> | null = null;

/** The shown page's guard; the returned function removes it (at unmount). */
export function registerUnsaved(next: UnsavedGuard): () => void {
    guard = next;
    unsavedChanged();
    return () => {
        if (guard === next) {
            guard = null;
            unsavedChanged();
        }
    };
}

/** Tells the frame that the page's dirty state may have changed (it marks the tab). */
export function unsavedChanged(): void {
    for (const listener of listeners) listener();
}

export function onUnsavedChange(listener: () => void): () => void {
    listeners.add(listener);
    return () => {
        listeners.delete(listener);
    };
}

export function hasUnsaved(): boolean {
    return guard?.dirty() === true;
}

type Answer = 'apply' | 'discard' | 'cancel';

function ask(): Promise<Answer> {
    const offline = session.kind === 'offline';
    return new Promise((resolve) => {
        const modal = openModal({
            id: 'unsaved-dialog',
            title: UNSAVED_TITLE,
            tone: 'warning',
            onEscape: () => {
                done('cancel');
            },
        });
        const done = (answer: Answer): void => {
            modal.close();
            resolve(answer);
        };
        modal.body.append(el('p', { text: offline ? UNSAVED_TEXT_OFFLINE : UNSAVED_TEXT }));
        const apply = button(offline ? 'Guardar' : 'Aplicar', {
            id: 'unsaved-apply',
            className: 'primary',
        });
        apply.addEventListener('click', () => {
            done('apply');
        });
        const discard = button('Descartar', { id: 'unsaved-discard', className: 'danger' });
        discard.addEventListener('click', () => {
            done('discard');
        });
        const cancel = button('Cancelar', { id: 'unsaved-cancel' });
        cancel.addEventListener('click', () => {
            done('cancel');
        });
        modal.actions.append(cancel, discard, apply);
        modal.focus(apply);
    });
}

/**
 * Resolves true when the page may be left: nothing unapplied, the changes applied, or
 * discarded. False when the user stays (or applying failed: the page shows why).
 */
export function confirmLeave(): Promise<boolean> {
    const current = guard;
    if (current?.dirty() !== true) return Promise.resolve(true);
    // A second way of leaving while the question is open waits for the same answer.
    asking ??= (async () => {
        try {
            const answer = await ask();
            if (answer === 'cancel') return false;
            if (answer === 'discard') {
                current.discard();
                unsavedChanged();
                return true;
            }
            const applied = await current.apply();
            unsavedChanged();
            return applied;
        } finally {
            asking = null;
        }
    })();
    return asking;
}
