import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { askSavePath, fileKind, folderOf, isAbsolutePath, joinPath } from './saveDialog';
import type { SaveDialogOptions } from './types';

beforeEach(() => {
    localStorage.clear();
});

afterEach(() => {
    document.body.replaceChildren();
});

/** Opens the dialog and waits until it is shown; the promise of its answer. */
async function open(
    options: SaveDialogOptions,
    defaultFolder?: () => Promise<string>,
): Promise<{ chosen: Promise<string | null> }> {
    const chosen = askSavePath(options, document, defaultFolder);
    await vi.waitUntil(() => document.getElementById('save-dialog-path'));
    return { chosen };
}

function byId<T extends HTMLElement>(id: string, type: new () => T): T {
    const element = document.getElementById(id);
    if (!(element instanceof type)) {
        throw new Error(`#${id} missing`);
    }
    return element;
}

function typePath(path: string): void {
    const input = byId('save-dialog-path', HTMLInputElement);
    input.value = path;
    input.dispatchEvent(new Event('input', { bubbles: true }));
}

async function settled(promise: Promise<unknown>): Promise<boolean> {
    const marker = Symbol('pending');
    const outcome = await Promise.race([
        promise,
        new Promise((resolve) => setTimeout(resolve, 10, marker)),
    ]);
    return outcome !== marker;
}

describe('isAbsolutePath', () => {
    it.each([
        ['/home/tecnico/log.csv', true],
        ['C:\\Users\\tecnico\\log.csv', true],
        ['d:/exports/log.csv', true],
        ['\\\\servidor\\compartido\\log.csv', true],
        ['log.csv', false],
        ['./log.csv', false],
        ['C:log.csv', false],
        ['~/log.csv', false],
        ['', false],
    ])('%j → %s', (path, absolute) => {
        expect(isAbsolutePath(path)).toBe(absolute);
    });
});

describe('in-page save dialog', () => {
    it('is prefilled with the suggested path, shows the file types and returns the typed path', async () => {
        const { chosen } = await open({
            defaultPath: 'registro.csv',
            filters: [
                { name: 'CSV', extensions: ['csv'] },
                { name: 'Texto', extensions: ['txt', 'log'] },
            ],
        });
        const input = byId('save-dialog-path', HTMLInputElement);
        expect(input.value).toBe('registro.csv');
        expect(document.activeElement).toBe(input);
        expect(byId('save-dialog-types', HTMLElement).textContent).toBe(
            'Tipo: CSV (*.csv); Texto (*.txt, *.log)',
        );

        typePath('  /home/tecnico/registro.csv ');
        byId('save-dialog-ok', HTMLButtonElement).click();

        await expect(chosen).resolves.toBe('/home/tecnico/registro.csv');
        expect(document.getElementById('save-dialog')).toBeNull();
    });

    it('returns null on Cancelar', async () => {
        const { chosen } = await open({ defaultPath: '/tmp/a.json' });
        expect(byId('save-dialog-cancel', HTMLButtonElement).textContent).toBe('Cancelar');
        byId('save-dialog-cancel', HTMLButtonElement).click();
        await expect(chosen).resolves.toBeNull();
        expect(document.getElementById('save-dialog')).toBeNull();
    });

    it('returns null on Escape', async () => {
        const { chosen } = await open({});
        byId('save-dialog-path', HTMLInputElement).dispatchEvent(
            new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }),
        );
        await expect(chosen).resolves.toBeNull();
    });

    it.each([
        ['an empty path', '   ', 'Escriba la ruta del archivo.'],
        ['a bare file name', 'registro.csv', 'La ruta debe ser absoluta'],
    ])('stays open on %s and explains why', async (_label, path, message) => {
        const { chosen } = await open({});
        typePath(path);
        byId('save-dialog-ok', HTMLButtonElement).click();

        expect(await settled(chosen)).toBe(false);
        const error = byId('save-dialog-error', HTMLElement);
        expect(error.hidden).toBe(false);
        expect(error.textContent).toContain(message);

        typePath('C:\\datos\\registro.csv');
        byId('save-dialog-ok', HTMLButtonElement).click();
        await expect(chosen).resolves.toBe('C:\\datos\\registro.csv');
    });

    it('cancels a dialog still open when another is requested', async () => {
        const { chosen: first } = await open({ defaultPath: '/tmp/first' });
        const second = askSavePath({ defaultPath: '/tmp/second' });
        await expect(first).resolves.toBeNull();
        await vi.waitUntil(() => document.getElementById('save-dialog-path') !== null);
        expect(document.querySelectorAll('#save-dialog')).toHaveLength(1);
        expect(byId('save-dialog-path', HTMLInputElement).value).toBe('/tmp/second');
        byId('save-dialog-ok', HTMLButtonElement).click();
        await expect(second).resolves.toBe('/tmp/second');
    });

    it('proposes the name inside the default folder and says where the file goes', async () => {
        const { chosen } = await open(
            { defaultPath: 'rtu-log.csv', filters: [{ name: 'CSV', extensions: ['csv'] }] },
            () => Promise.resolve('/home/tec/Descargas'),
        );
        expect(byId('save-dialog-path', HTMLInputElement).value).toBe(
            '/home/tec/Descargas/rtu-log.csv',
        );
        const where = byId('save-dialog-where', HTMLElement);
        expect(where.textContent).toBe('Se guardará en la carpeta /home/tec/Descargas');
        typePath('/srv/datos/rtu-log.csv');
        expect(where.textContent).toBe('Se guardará en la carpeta /srv/datos');
        typePath('rtu-log.csv');
        expect(where.hidden).toBe(true);
        byId('save-dialog-ok', HTMLButtonElement).click();
        expect(byId('save-dialog-error', HTMLElement).textContent).toBe(
            'La ruta debe ser absoluta, desde la raíz de la carpeta: por ejemplo /home/tec/Descargas/rtu-log.csv.',
        );
        typePath('/srv/datos/rtu-log.csv');
        byId('save-dialog-ok', HTMLButtonElement).click();
        await expect(chosen).resolves.toBe('/srv/datos/rtu-log.csv');
    });

    it('remembers the last folder per kind of file', async () => {
        const home = vi.fn(() => Promise.resolve('/home/tec'));
        let dialog = await open(
            { defaultPath: 'a.csv', filters: [{ name: 'CSV', extensions: ['csv'] }] },
            home,
        );
        typePath('/srv/logs/a.csv');
        byId('save-dialog-ok', HTMLButtonElement).click();
        await dialog.chosen;

        dialog = await open(
            { defaultPath: 'b.csv', filters: [{ name: 'CSV', extensions: ['csv'] }] },
            home,
        );
        expect(byId('save-dialog-path', HTMLInputElement).value).toBe('/srv/logs/b.csv');
        byId('save-dialog-cancel', HTMLButtonElement).click();
        await dialog.chosen;

        dialog = await open(
            { defaultPath: 'c.json', filters: [{ name: 'JSON', extensions: ['json'] }] },
            home,
        );
        expect(byId('save-dialog-path', HTMLInputElement).value).toBe('/home/tec/c.json');
        byId('save-dialog-cancel', HTMLButtonElement).click();
        await dialog.chosen;
        expect(home).toHaveBeenCalledTimes(2);
    });

    it('keeps the bare name when the folder cannot be learnt', async () => {
        const { chosen } = await open({ defaultPath: 'x.bin' }, () =>
            Promise.reject(new Error('no')),
        );
        expect(byId('save-dialog-path', HTMLInputElement).value).toBe('x.bin');
        byId('save-dialog-cancel', HTMLButtonElement).click();
        await expect(chosen).resolves.toBeNull();
    });
});

describe('save paths', () => {
    it.each([
        ['/home/tec/a.csv', '/home/tec'],
        ['/a.csv', '/'],
        ['C:\\datos\\a.csv', 'C:\\datos'],
        ['C:\\a.csv', 'C:\\'],
    ])('the folder of %s is %s', (path, folder) => {
        expect(folderOf(path)).toBe(folder);
    });

    it.each([
        ['/home/tec', 'a.csv', '/home/tec/a.csv'],
        ['/', 'a.csv', '/a.csv'],
        ['C:\\datos', 'a.csv', 'C:\\datos\\a.csv'],
    ])('%s joined with %s is %s', (folder, name, path) => {
        expect(joinPath(folder, name)).toBe(path);
    });

    it.each([
        [{ filters: [{ name: 'CSV', extensions: ['CSV'] }] }, 'csv'],
        [{ defaultPath: 'debug.log' }, 'log'],
        [{ defaultPath: 'sin-extension' }, 'file'],
    ])('the kind of %j is %s', (options, kind) => {
        expect(fileKind(options)).toBe(kind);
    });
});
