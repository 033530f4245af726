import { afterEach, describe, expect, it } from 'vitest';
import { askSavePath, isAbsolutePath } from './saveDialog';

afterEach(() => {
    document.body.replaceChildren();
});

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
        const chosen = askSavePath({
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
        const chosen = askSavePath({ defaultPath: '/tmp/a.json' });
        expect(byId('save-dialog-cancel', HTMLButtonElement).textContent).toBe('Cancelar');
        byId('save-dialog-cancel', HTMLButtonElement).click();
        await expect(chosen).resolves.toBeNull();
        expect(document.getElementById('save-dialog')).toBeNull();
    });

    it('returns null on Escape', async () => {
        const chosen = askSavePath({});
        byId('save-dialog-path', HTMLInputElement).dispatchEvent(
            new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }),
        );
        await expect(chosen).resolves.toBeNull();
    });

    it.each([
        ['an empty path', '   ', 'Escriba la ruta del archivo.'],
        ['a bare file name', 'registro.csv', 'La ruta debe ser absoluta'],
    ])('stays open on %s and explains why', async (_label, path, message) => {
        const chosen = askSavePath({});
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
        const first = askSavePath({ defaultPath: '/tmp/first' });
        const second = askSavePath({ defaultPath: '/tmp/second' });
        await expect(first).resolves.toBeNull();
        expect(document.querySelectorAll('#save-dialog')).toHaveLength(1);
        expect(byId('save-dialog-path', HTMLInputElement).value).toBe('/tmp/second');
        byId('save-dialog-ok', HTMLButtonElement).click();
        await expect(second).resolves.toBe('/tmp/second');
    });
});
