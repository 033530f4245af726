/** "Modificar contraseña": the device password change of the frame. */
import { session } from '../session';
import { describeFailure } from '../session/errors';
import { button, el } from './dom';
import { openModal, type Modal } from './modal';
import { setTextWithDetail } from './ui';

export const PASSWORDS_DIFFER = 'Las contraseñas nuevas no coinciden';

/** The dialog's fields live as long as the frame, so "Cerrar" keeps what was typed. */
export class PasswordDialog {
    private readonly form: HTMLElement;
    private readonly actual: HTMLInputElement;
    private readonly next: HTMLInputElement;
    private readonly confirm: HTMLInputElement;
    private readonly error: HTMLElement;
    private readonly save: HTMLButtonElement;
    private modal: Modal | null = null;

    constructor() {
        const field = (id: string, label: string): [HTMLElement, HTMLInputElement] => {
            const input = el('input', { id, type: 'password' });
            input.autocomplete = 'off';
            return [
                el(
                    'div',
                    { className: 'field' },
                    el('label', { text: label, attrs: { for: id } }),
                    input,
                ),
                input,
            ];
        };
        const [actualRow, actual] = field('pwd-actual', 'Contraseña actual');
        const [nextRow, next] = field('pwd-new', 'Nueva contraseña');
        const [confirmRow, confirm] = field('pwd-new2', 'Confirmar nueva');
        this.actual = actual;
        this.next = next;
        this.confirm = confirm;
        this.error = el('p', {
            id: 'password-error',
            className: 'form-error',
            hidden: true,
            attrs: { role: 'alert' },
        });
        this.save = button(
            'Guardar contraseña',
            { id: 'savePassword', className: 'primary' },
            () => {
                void this.submit();
            },
        );
        this.form = el(
            'div',
            { className: 'password-form' },
            actualRow,
            nextRow,
            confirmRow,
            this.error,
        );
        this.form.addEventListener('keydown', (event) => {
            if (event.key === 'Enter' && event.target instanceof HTMLInputElement) {
                event.preventDefault();
                void this.submit();
            }
        });
    }

    open(): void {
        if (this.modal !== null && !this.modal.closed) {
            return;
        }
        // What was typed stays; an error from an earlier attempt does not.
        this.hideError();
        const modal = openModal({
            id: 'passwordModal',
            title: 'Modificar contraseña',
            onEscape: () => {
                this.close();
            },
        });
        const close = button(
            'Cerrar',
            { className: 'icon-close', attrs: { 'aria-label': 'Cerrar' } },
            () => {
                this.close();
            },
        );
        modal.card.classList.add('password-dialog');
        modal.title.after(close);
        modal.body.append(this.form);
        modal.actions.append(this.save);
        this.modal = modal;
        modal.focus(this.actual);
    }

    close(): void {
        this.modal?.close();
        this.modal = null;
    }

    private async submit(): Promise<void> {
        if (this.save.disabled) {
            return;
        }
        this.hideError();
        if (this.next.value !== this.confirm.value) {
            this.showError(PASSWORDS_DIFFER);
            return;
        }
        this.save.disabled = true;
        try {
            await session.changePassword(this.actual.value, this.next.value);
            this.close();
            this.actual.value = '';
            this.next.value = '';
            this.confirm.value = '';
        } catch (failure: unknown) {
            const { text, detail } = describeFailure(failure);
            this.showError(text, detail);
        } finally {
            this.save.disabled = false;
        }
    }

    private showError(text: string, detail?: string): void {
        setTextWithDetail(this.error, text, detail);
        this.error.hidden = false;
    }

    private hideError(): void {
        setTextWithDetail(this.error, '');
        this.error.hidden = true;
    }
}
