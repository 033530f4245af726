import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { session } from '../../session';
import { bridgeState, resetBridge } from '../../shell/testing/fakeBridge';
import { mount } from './index';

vi.mock(
    '../../bridge',
    async () => (await import('../../shell/testing/fakeBridge')).fakeBridgeModule,
);

const HEADER = 'N;Variable;Valor;Fecha y hora;VarType;UnixTime';
let unmount: (() => void) | null = null;
const byId = (id: string): HTMLElement => {
    const node = document.getElementById(id);
    if (node === null) throw new Error(`no #${id}`);
    return node;
};

function csv(rows: number): string {
    const lines = [HEADER];
    for (let i = 0; i < rows; i++)
        lines.push(`${String(i + 1)};v${String(i)};${String(i)};x;16;${String(1000 + i)}`);
    return lines.join('\r\n');
}

async function choose(text: string, name = 'log.csv'): Promise<void> {
    const picker = byId('clone-file-input') as HTMLInputElement;
    Object.defineProperty(picker, 'files', { configurable: true, value: [new File([text], name)] });
    picker.dispatchEvent(new Event('change'));
    await vi.waitFor(() => {
        expect(byId('clone-status').textContent).not.toBe('');
    });
}

async function confirmWrite(): Promise<void> {
    byId('btn-clone-import').click();
    await vi.waitFor(() => {
        expect(document.querySelector('.modal-text')).not.toBeNull();
    });
    const text = document.querySelector('.modal-text')?.textContent ?? '';
    const go = [...document.querySelectorAll<HTMLButtonElement>('.modal-actions button')].find(
        (b) => b.textContent === 'Continuar',
    );
    go?.click();
    await vi.waitFor(() => {
        expect(byId('clone-status').textContent).toMatch(/^(Importado \(|Error después)/);
    });
    lastConfirmation = text;
}
let lastConfirmation = '';

beforeEach(async () => {
    resetBridge();
    bridgeState.answers.rtu_auth = 'tok';
    bridgeState.answers.rtu_log_status = { total_count: 42, pending_count: 0 };
    bridgeState.answers.rtu_log_import = null;
    await session.openTcp('10.0.0.2', 'pw');
    const container = document.createElement('div');
    document.body.replaceChildren(container);
    unmount = mount(container);
});

afterEach(async () => {
    unmount?.();
    unmount = null;
    await session.close();
    document.body.replaceChildren();
});

const imports = (): Record<string, unknown>[] =>
    bridgeState.calls.filter((c) => c.command === 'rtu_log_import').map((c) => c.args);

describe('Clonar eventos', () => {
    it('reads a file, confirms with the current size, writes 250 in 100, 100, 50 with reset first', async () => {
        expect((byId('btn-clone-import') as HTMLButtonElement).disabled).toBe(true);
        await choose(csv(250));
        expect(byId('clone-status').textContent).toBe('250 registro(s) listos para importar.');
        expect((byId('clone-file-name') as HTMLInputElement).value).toBe('log.csv');
        await confirmWrite();
        expect(lastConfirmation).toBe(
            'Esta acción borra el log actual del equipo (42 registro(s)) y lo reemplaza con los 250 registro(s) del archivo. No se puede deshacer. ¿Desea continuar?',
        );
        const calls = imports();
        expect(calls.map((c) => [c.reset, (c.entries as unknown[]).length])).toEqual([
            [true, 100],
            [false, 100],
            [false, 50],
        ]);
        expect((calls[2]?.entries as unknown[])[49]).toEqual({
            name: 'v249',
            var_type: 16,
            parameter: 249,
            time: 1249,
        });
        expect(byId('clone-status').textContent).toBe('Importado (250 registro(s)).');
        expect((byId('btn-clone-import') as HTMLButtonElement).disabled).toBe(false);
    });

    it('a failed second chunk reports how far it got', async () => {
        let n = 0;
        bridgeState.answers.rtu_log_import = () => {
            n++;
            if (n === 2) throw new Error('connection reset');
            return null;
        };
        await choose(csv(250));
        await confirmWrite();
        expect(byId('clone-status').textContent).toBe(
            'Error después de importar 100 / 250 registros: ' +
                'Conexión interrumpida. Detalle: connection reset\n' +
                'El log quedó parcialmente sobrescrito. Reintentar desde cero es seguro.',
        );
        expect(imports()).toHaveLength(2);
    });

    it('a refused file sends nothing and keeps "Escribir log" disabled', async () => {
        await choose(`${HEADER}\n1;a;1;x;80;1`);
        expect(byId('clone-status').textContent).toBe('VarType desconocido: 80');
        expect((byId('btn-clone-import') as HTMLButtonElement).disabled).toBe(true);
        byId('btn-clone-import').click();
        expect(imports()).toHaveLength(0);
    });

    it('a file too large to be a log is refused unread', async () => {
        const picker = byId('clone-file-input') as HTMLInputElement;
        const big = { name: 'big.csv', size: 50 * 1024 * 1024 } as unknown as File;
        Object.defineProperty(picker, 'files', { configurable: true, value: [big] });
        picker.dispatchEvent(new Event('change'));
        await vi.waitFor(() => {
            expect(byId('clone-status').textContent).toBe(
                'El archivo es demasiado grande para ser un log exportado (50.0 MB; máximo 16 MB).',
            );
        });
    });

    it('outside TCP/IP shows only the notice', async () => {
        unmount?.();
        await session.close();
        session.openOffline();
        const container = document.createElement('div');
        document.body.replaceChildren(container);
        unmount = mount(container);
        expect(container.textContent).toContain(
            'Esta funcionalidad solo está disponible en modo TCP/IP.',
        );
        expect(document.getElementById('btn-clone-import')).toBeNull();
    });
});
