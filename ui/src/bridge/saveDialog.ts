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
let openRequests = 0;

/** Where the files of one kind were saved last (a folder, never a file's contents). */
const LAST_FOLDER_KEY = 'rtu_save_folder_';

/** The kind of file asked for: its first filter's first extension, else its name's. */
export function fileKind(options: SaveDialogOptions): string {
    const fromFilter = options.filters?.[0]?.extensions[0];
    if (fromFilter !== undefined && fromFilter !== '') return fromFilter.toLowerCase();
    const name = options.defaultPath ?? '';
    const dot = name.lastIndexOf('.');
    return dot > 0 && !/[\\/]/.test(name.slice(dot)) ? name.slice(dot + 1).toLowerCase() : 'file';
}

/** The folder part of an absolute path ("/a/b.csv" → "/a", "/b.csv" → "/"). */
export function folderOf(path: string): string {
    const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
    if (cut < 0) return '';
    const folder = path.slice(0, cut);
    return folder === '' || /^[A-Za-z]:$/.test(folder) ? path.slice(0, cut + 1) : folder;
}

/** `name` inside `folder`, with the folder's own separator. */
export function joinPath(folder: string, name: string): string {
    if (folder.endsWith('/') || folder.endsWith('\\')) return folder + name;
    const separator = folder.includes('\\') && !folder.includes('/') ? '\\' : '/';
    return `${folder}${separator}${name}`;
}

function readLastFolder(kind: string): string | null {
    try {
        const folder = window.localStorage.getItem(LAST_FOLDER_KEY + kind);
        return folder !== null && isAbsolutePath(folder) ? folder : null;
    } catch {
        return null;
    }
}

function writeLastFolder(kind: string, folder: string): void {
    try {
        window.localStorage.setItem(LAST_FOLDER_KEY + kind, folder);
    } catch {
        // Storage full or disabled: the folder is simply not remembered.
    }
}

/**
 * The path the dialog proposes: a suggested absolute path as given; a bare name inside the
 * folder last used for this kind of file, else inside `defaultFolder()` (the core's downloads
 * or home folder), else the name alone.
 */
export async function proposedPath(
    options: SaveDialogOptions,
    defaultFolder?: () => Promise<string>,
): Promise<{ path: string; folder: string }> {
    const name = options.defaultPath ?? '';
    if (isAbsolutePath(name)) return { path: name, folder: folderOf(name) };
    let folder = readLastFolder(fileKind(options));
    if (folder === null && defaultFolder !== undefined) {
        try {
            const found = await defaultFolder();
            folder = isAbsolutePath(found) ? found : null;
        } catch {
            folder = null;
        }
    }
    if (folder === null) return { path: name, folder: '' };
    return { path: name === '' ? joinPath(folder, '') : joinPath(folder, name), folder };
}

/**
 * The page's own save dialog, used where no native one exists (a normal browser
 * in serve mode, with the core on the same machine). Asks for the absolute path
 * of the file, proposing one (see `proposedPath`) and saying in which folder it will be
 * written; resolves with it, or with null when the user cancels. The folder of a chosen
 * path is remembered for the next file of the same kind.
 */
export async function askSavePath(
    options: SaveDialogOptions,
    doc: Document = document,
    defaultFolder?: () => Promise<string>,
): Promise<string | null> {
    // Only one at a time: a new request cancels the one still open.
    closeOpenDialog?.();
    closeOpenDialog = null;
    openRequests += 1;
    const request = openRequests;
    const proposal = await proposedPath(options, defaultFolder);
    // A newer request came while the folder was looked up: this one is cancelled.
    if (request !== openRequests) return null;
    const kind = fileKind(options);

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
        input.value = proposal.path;

        const types = describeFilters(options);
        const hint = doc.createElement('p');
        hint.id = 'save-dialog-types';
        hint.className = 'modal-hint';
        hint.textContent = types === '' ? '' : `Tipo: ${types}`;
        hint.hidden = types === '';

        // Where the typed path puts the file, kept up to date while typing.
        const where = doc.createElement('p');
        where.id = 'save-dialog-where';
        where.className = 'modal-hint';
        const showWhere = (): void => {
            const path = input.value.trim();
            const folder = isAbsolutePath(path) ? folderOf(path) : '';
            where.textContent = folder === '' ? '' : `Se guardará en la carpeta ${folder}`;
            where.hidden = folder === '';
        };
        showWhere();
        input.addEventListener('input', showWhere);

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

        form.append(title, label, input, where, hint, error, actions);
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
                const example = joinPath(
                    proposal.folder === '' ? '/home/usuario' : proposal.folder,
                    path.split(/[\\/]/).pop() ?? path,
                );
                problem = `La ruta debe ser absoluta, desde la raíz de la carpeta: por ejemplo ${example}.`;
            }
            if (problem !== '') {
                error.textContent = problem;
                error.hidden = false;
                input.focus();
                return;
            }
            writeLastFolder(kind, folderOf(path));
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
