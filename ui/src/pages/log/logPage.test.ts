import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { session } from '../../session';
import { bridgeState, fakeBridgeModule, resetBridge } from '../../shell/testing/fakeBridge';
import { mount } from './index';
import { endPageTest } from '../../testing/pageTest';

vi.mock(
    '../../bridge',
    async () => (await import('../../shell/testing/fakeBridge')).fakeBridgeModule,
);

/** A device log of `n` entries answering the core's log commands. */
function fakeLog(n: number): void {
    const entries = Array.from({ length: n }, (_, i) => ({
        index: i,
        name: `v${String(i + 1)}`,
        value: String(i * 2),
        time: `t${String(i + 1)}`,
        var_type: 0x10,
        unix_time: 1700000000 + i,
    }));
    bridgeState.answers.rtu_log_status = () => ({ total_count: entries.length, pending_count: 3 });
    bridgeState.answers.rtu_get_log = (args: Record<string, unknown>) => {
        const from = Number(args.from);
        const count = Math.min(100, Number(args.count));
        return { entries: entries.slice(from, from + count) };
    };
    bridgeState.answers.rtu_log_clear = () => {
        entries.length = 0;
        return null;
    };
}

let unmount: (() => void) | null = null;
const byId = (id: string): HTMLElement => {
    const node = document.getElementById(id);
    if (node === null) throw new Error(`no #${id}`);
    return node;
};
const input = (id: string): HTMLInputElement => byId(id) as HTMLInputElement;
const firstColumn = (): string[] =>
    [...byId('log-rows').querySelectorAll('tr')].map((tr) => tr.cells[0]?.textContent ?? '');
const logCalls = (): Record<string, unknown>[] =>
    bridgeState.calls.filter((c) => c.command === 'rtu_get_log').map((c) => c.args);

async function settle(): Promise<void> {
    await vi.advanceTimersByTimeAsync(0);
}

async function mountLog(): Promise<void> {
    const container = document.createElement('div');
    document.body.replaceChildren(container);
    unmount = mount(container);
    await settle();
}

function clickDialogButton(label: string): void {
    const found = [...document.querySelectorAll<HTMLButtonElement>('.modal-actions button')].find(
        (b) => b.textContent === label,
    );
    if (found === undefined) throw new Error(`no dialog button ${label}`);
    found.click();
}

beforeEach(async () => {
    vi.useFakeTimers();
    resetBridge();
    bridgeState.answers.rtu_auth = 'tok';
    await session.openTcp('10.0.0.2', 'pw');
    fakeLog(250);
});

afterEach(async () => {
    await endPageTest(unmount);
    unmount = null;
});

describe('Log page', () => {
    it('shows the newest 100 first, totals, and pages to 50 … 1 on page 3', async () => {
        await mountLog();
        expect(byId('log-total-label').textContent).toBe('250 registros');
        expect(byId('log-total').textContent).toBe('250');
        expect(byId('log-pending').textContent).toBe('3');
        expect(byId('log-total-pages').textContent).toBe('3');
        expect(firstColumn()[0]).toBe('250');
        expect(firstColumn().at(-1)).toBe('151');
        expect((byId('log-prev') as HTMLButtonElement).disabled).toBe(true);
        expect(byId('log-status').textContent).toBe('Listo');
        await vi.advanceTimersByTimeAsync(2000);
        expect(byId('log-status').textContent).toBe('');

        input('log-page-input').value = '3';
        input('log-page-input').dispatchEvent(new Event('blur'));
        await settle();
        expect(logCalls().at(-1)).toMatchObject({ from: 0, count: 50 });
        expect(firstColumn()).toHaveLength(50);
        expect(firstColumn()[0]).toBe('50');
        expect(firstColumn().at(-1)).toBe('1');
        expect((byId('log-next') as HTMLButtonElement).disabled).toBe(true);
        expect((byId('log-prev') as HTMLButtonElement).disabled).toBe(false);
    });

    it.each(['0', '1.5', '9', 'x'])(
        'page input %j puts the current page back, no request',
        async (typed) => {
            await mountLog();
            const before = logCalls().length;
            input('log-page-input').value = typed;
            input('log-page-input').dispatchEvent(new Event('blur'));
            await settle();
            expect(input('log-page-input').value).toBe('1');
            expect(logCalls()).toHaveLength(before);
        },
    );

    it('exports 1 … 250 in three requests to rtu-log_1-250.csv', async () => {
        await mountLog();
        fakeBridgeModule.saveDialog.mockResolvedValueOnce('/tmp/out.csv');
        input('log-from').value = '1';
        input('log-to').value = '250';
        const before = logCalls().length;
        byId('btn-download-range').click();
        await settle();
        expect(logCalls().slice(before)).toEqual([
            { host: '10.0.0.2', token: 'tok', from: 0, count: 100 },
            { host: '10.0.0.2', token: 'tok', from: 100, count: 100 },
            { host: '10.0.0.2', token: 'tok', from: 200, count: 50 },
        ]);
        expect(fakeBridgeModule.saveDialog).toHaveBeenLastCalledWith({
            defaultPath: 'rtu-log_1-250.csv',
            filters: [{ name: 'CSV', extensions: ['csv'] }],
        });
        const write = bridgeState.calls.find((c) => c.command === 'write_text_file');
        const lines = String(write?.args.contents).split('\n');
        expect(write?.args.path).toBe('/tmp/out.csv');
        expect(lines).toHaveLength(251);
        expect(lines[1]).toBe('1;v1;0;t1;16;1700000000');
        expect(lines[250]).toBe('250;v250;498;t250;16;1700000249');
        expect(byId('log-status').textContent).toBe('Descargado');
    });

    it.each([
        ['1', '251'],
        ['5', '4'],
        ['0', '3'],
    ])('Desde %s Hasta %s is an invalid range, nothing asked', async (a, b) => {
        await mountLog();
        const before = bridgeState.calls.length;
        input('log-from').value = a;
        input('log-to').value = b;
        byId('btn-download-range').click();
        await settle();
        expect(byId('log-status').textContent).toBe('Intervalo inválido');
        expect(byId('log-status').classList.contains('err')).toBe(true);
        expect(bridgeState.calls).toHaveLength(before);
    });

    it('a failing chunk writes nothing and shows the Spanish sentence, then the raw text', async () => {
        await mountLog();
        fakeBridgeModule.saveDialog.mockResolvedValueOnce('/tmp/out.csv');
        const good = bridgeState.answers.rtu_get_log as (a: Record<string, unknown>) => unknown;
        bridgeState.answers.rtu_get_log = (args: Record<string, unknown>) => {
            if (Number(args.from) === 100)
                throw new Error(
                    'error sending request for url (http://10.0.0.2/api/v1/log/100/100)',
                );
            return good(args);
        };
        byId('btn-download-all').click();
        await settle();
        expect(byId('log-status').textContent).toBe(
            'El equipo 10.0.0.2 no respondió. Revisá que esté encendido y en la misma red. ' +
                'Detalle: error sending request for url (http://10.0.0.2/api/v1/log/100/100)',
        );
        expect(fakeBridgeModule.saveDialog).not.toHaveBeenCalled();
        expect(bridgeState.calls.some((c) => c.command === 'write_text_file')).toBe(false);
    });

    it('cancelling the save dialog writes nothing', async () => {
        await mountLog();
        fakeBridgeModule.saveDialog.mockResolvedValueOnce(null);
        byId('btn-download-all').click();
        await settle();
        expect(fakeBridgeModule.saveDialog).toHaveBeenLastCalledWith(
            expect.objectContaining({ defaultPath: 'rtu-log.csv' }),
        );
        expect(bridgeState.calls.some((c) => c.command === 'write_text_file')).toBe(false);
    });

    it('clears after confirmation and an empty log shows "Sin registros."', async () => {
        await mountLog();
        byId('btn-clear').click();
        await settle();
        expect(document.querySelector('.modal-title')?.textContent).toBe('Borrar log');
        clickDialogButton('Borrar');
        await settle();
        expect(bridgeState.calls.some((c) => c.command === 'rtu_log_clear')).toBe(true);
        expect(byId('log-rows').textContent).toBe('Sin registros.');
        expect(byId('log-status').textContent).toBe('Borrado');
        byId('btn-download-all').click();
        await settle();
        expect(byId('log-status').textContent).toBe('Sin registros');
    });

    it('force pending: a bad count, then the device refusing over MQTT', async () => {
        await mountLog();
        input('log-force-pending').value = '0';
        byId('btn-force-pending').click();
        await settle();
        expect(byId('log-force-status').textContent).toBe('Cantidad inválida');

        await session.close();
        bridgeState.answers.mqtt_connect = null;
        bridgeState.answers.mqtt_rpc = (args: Record<string, unknown>) => {
            if (args.method === 'login') return { error: '' };
            if (args.method === 'getLogStatus') return { total_count: 10, pending_count: 0 };
            if (args.method === 'getLogRange') return { entries: [] };
            if (args.method === 'resend_log') return { reply: 'NO' };
            return {};
        };
        await session.openMqtt({
            host: 'h',
            port: 1883,
            topic: 't',
            format: 0,
            brokerUser: '',
            brokerPassword: '',
            devicePassword: 'pw',
        });
        unmount?.();
        await mountLog();
        input('log-force-pending').value = '5';
        byId('btn-force-pending').click();
        await settle();
        expect(document.querySelector('.modal-text')?.textContent).toContain(
            'los últimos 5 registros',
        );
        clickDialogButton('Continuar');
        await settle();
        expect(byId('log-force-status').textContent).toBe('El equipo rechazó el pedido');
    });

    it('offline shows only the connected-modes card', async () => {
        await session.close();
        session.openOffline();
        await mountLog();
        expect(document.body.textContent).toContain(
            'Esta funcionalidad solo está disponible en modos conectados.',
        );
        expect(document.getElementById('log-rows')).toBeNull();
    });
});
