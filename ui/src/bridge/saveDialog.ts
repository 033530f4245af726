import type { SaveDialogOptions } from './types';

/** True for "/x", "C:\x", "C:/x" and "\\server\share\x". */
export function isAbsolutePath(path: string): boolean {
    return path.startsWith('/') || /^[A-Za-z]:[\\/]/.test(path) || /^\\\\[^\\]/.test(path);
}

function describeFilters(options: SaveDialogOptions): string {
    const filters = options.filters ?? [];
    return filters
        .map((filter) => {
            const patterns = filter.extensions.map((ext) => `*.${ext}`).join(', ');
            return patterns === '' ? filter.name : `${filter.name} (${patterns})`;
        })
        .join('; ');
}

let closeOpenDialog: (() => void) | null = null;

/**
 * The page's own save dialog, used where no native one exists (a normal browser
 * in serve mode, with the core on the same machine). Asks for the absolute path
 * of the file; resolves with it, or with null when the user cancels.
 */
export function askSavePath(
    options: SaveDialogOptions,
    doc: Document = document,
): Promise<string | null> {
    // Only one at a time: a new request cancels the one still open.
    closeOpenDialog?.();

    return new Promise((resolve) => {
        const previousFocus = doc.activeElement;

        const backdrop = doc.createElement('div');
        backdrop.id = 'save-dialog';
        backdrop.className = 'modal-backdrop';

        const form = doc.createElement('form');
        form.className = 'modal';
        form.setAttribute('role', 'dialog');
        form.setAttribute('aria-modal', 'true');
        form.setAttribute('aria-labelledby', 'save-dialog-title');
        form.noValidate = true;

        const title = doc.createElement('h2');
        title.id = 'save-dialog-title';
        title.textContent = 'Guardar archivo';

        const label = doc.createElement('label');
        label.htmlFor = 'save-dialog-path';
        label.textContent = 'Ruta completa del archivo';

        const input = doc.createElement('input');
        input.id = 'save-dialog-path';
        input.type = 'text';
        input.autocomplete = 'off';
        input.spellcheck = false;
        input.value = options.defaultPath ?? '';

        const types = describeFilters(options);
        const hint = doc.createElement('p');
        hint.id = 'save-dialog-types';
        hint.className = 'modal-hint';
        hint.textContent = types === '' ? '' : `Tipo: ${types}`;
        hint.hidden = types === '';

        const error = doc.createElement('p');
        error.id = 'save-dialog-error';
        error.className = 'modal-error';
        error.setAttribute('role', 'alert');
        error.hidden = true;

        const cancel = doc.createElement('button');
        cancel.id = 'save-dialog-cancel';
        cancel.type = 'button';
        cancel.textContent = 'Cancelar';

        const ok = doc.createElement('button');
        ok.id = 'save-dialog-ok';
        ok.type = 'submit';
        ok.className = 'primary';
        ok.textContent = 'Guardar';

        const actions = doc.createElement('div');
        actions.className = 'modal-actions';
        actions.append(cancel, ok);

        form.append(title, label, input, hint, error, actions);
        backdrop.append(form);

        const finish = (result: string | null): void => {
            closeOpenDialog = null;
            backdrop.remove();
            if (previousFocus instanceof HTMLElement) {
                previousFocus.focus();
            }
            resolve(result);
        };
        closeOpenDialog = () => {
            finish(null);
        };

        form.addEventListener('submit', (event) => {
            event.preventDefault();
            const path = input.value.trim();
            let problem = '';
            if (path === '') {
                problem = 'Escriba la ruta del archivo.';
            } else if (!isAbsolutePath(path)) {
                problem =
                    'La ruta debe ser absoluta, por ejemplo /home/usuario/datos.csv o C:\\Users\\usuario\\datos.csv.';
            }
            if (problem !== '') {
                error.textContent = problem;
                error.hidden = false;
                input.focus();
                return;
            }
            finish(path);
        });
        cancel.addEventListener('click', () => {
            finish(null);
        });
        backdrop.addEventListener('keydown', (event) => {
            if (event.key === 'Escape') {
                event.preventDefault();
                finish(null);
            }
        });

        doc.body.append(backdrop);
        input.focus();
        input.setSelectionRange(input.value.length, input.value.length);
    });
}
