import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { session } from '../../session';
import { bridgeState, fakeBridgeModule, resetBridge } from '../../shell/testing/fakeBridge';
import { crashRow, UNRELIABLE_TIME } from './display';
import { mount } from './index';
import { resetReasonExplanation } from './resetReasons';

vi.mock(
    '../../bridge',
    async () => (await import('../../shell/testing/fakeBridge')).fakeBridgeModule,
);

const DUMP = {
    sequence: 7,
    unix_time: 1700000000,
    reset_reason: 'ESP_RST_TASK_WDT',
    task_name: 'mqtt',
    has_coredump: true,
    pc: '0x400d1234',
    backtrace: ['0x400d1234', '0x400d5678'],
    fw_version: 5000,
    elf_sha256: 'abc123',
    free_heap: 51200,
};

describe('crash record columns', () => {
    it('a record with a core dump', () => {
        const row = crashRow(DUMP);
        expect(row).toMatchObject({
            sequence: '7',
            timeReliable: true,
            reason: 'ESP_RST_TASK_WDT',
            task: 'mqtt',
            pc: '0x400d1234',
            backtrace: '0x400d1234 0x400d5678',
            fw: '5000',
            elf: 'abc123',
            heap: '50 KB',
        });
        expect(row.time).toMatch(/^\d\d\/\d\d\/2023 \d\d:\d\d:\d\d$/);
    });

    it.each([[{ unix_time: 1500000000 }], [{ unix_time: 1577836799 }], [{ unix_time: undefined }]])(
        'an unreliable or missing time %j',
        (over) => {
            expect(crashRow({ ...DUMP, ...over }).time).toBe(UNRELIABLE_TIME);
        },
    );

    it('without a core dump, an empty task and a text firmware version', () => {
        const row = crashRow({
            ...DUMP,
            has_coredump: false,
            task_name: '',
            fw_version: '5.0.00-rc1',
            free_heap: 1023,
        });
        expect(row).toMatchObject({
            pc: '—',
            backtrace: 'sin core dump',
            task: '—',
            fw: '5.0.00-rc1',
            heap: '1 KB',
        });
    });
});

describe('Crash log page', () => {
    let unmount: (() => void) | null = null;
    const byId = (id: string): HTMLElement => {
        const node = document.getElementById(id);
        if (node === null) throw new Error(`no #${id}`);
        return node;
    };
    let boots = 3;

    beforeEach(async () => {
        resetBridge();
        boots = 3;
        const records = Array.from({ length: 45 }, (_, i) => ({ ...DUMP, sequence: i + 1 }));
        bridgeState.answers.rtu_auth = 'tok';
        bridgeState.answers.rtu_get_crash_log_status = () => ({
            total_count: 45,
            boot_count: boots++,
        });
        bridgeState.answers.rtu_get_crash_log = (a: Record<string, unknown>) => ({
            entries: records.slice(Number(a.from), Number(a.from) + Math.min(20, Number(a.count))),
        });
        await session.openTcp('10.0.0.2', 'pw');
        const container = document.createElement('div');
        document.body.replaceChildren(container);
        unmount = mount(container);
        await vi.waitFor(() => {
            expect(byId('crash-page-label').textContent).not.toBe('');
        });
    });

    afterEach(async () => {
        unmount?.();
        await session.close();
        document.body.replaceChildren();
    });

    const firstColumn = (): string[] =>
        [...byId('crash-rows').querySelectorAll('tr')].map((tr) => tr.cells[0]?.textContent ?? '');

    it('45 records: 3 pages, page 3 shows 5 down to 1', async () => {
        expect(byId('crash-total-label').textContent).toBe('45 registro(s)');
        expect(byId('crash-boot-label').textContent).toBe('Boot #3 de esta build');
        expect(byId('crash-page-label').textContent).toBe('Página 1 de 3');
        expect(firstColumn()[0]).toBe('45');
        byId('crash-next').click();
        await vi.waitFor(() => {
            expect(byId('crash-page-label').textContent).toBe('Página 2 de 3');
        });
        byId('crash-next').click();
        await vi.waitFor(() => {
            expect(byId('crash-page-label').textContent).toBe('Página 3 de 3');
        });
        expect(firstColumn()).toEqual(['5', '4', '3', '2', '1']);
        expect((byId('crash-next') as HTMLButtonElement).disabled).toBe(true);
    });

    it('explains the reset reason in the cell tooltip and keeps the code as the cell text', () => {
        const reason = byId('crash-rows').querySelector('tr')?.cells[2];
        expect(reason?.textContent).toBe('ESP_RST_TASK_WDT');
        expect(reason?.title).toBe(
            'Watchdog de tareas: una tarea no liberó el procesador a tiempo.',
        );
    });

    it.each([
        ['ESP_RST_BROWNOUT', 'Caída de la tensión de alimentación (brownout).'],
        ['ESP_RST_PANIC', 'Excepción o error fatal del firmware (pánico).'],
        [
            'ESP_RST_INT_WDT',
            'Watchdog de interrupciones: una interrupción o sección crítica tardó demasiado.',
        ],
        ['ESP_RST_SOMETHING_NEW', ''],
        ['toString', ''],
    ])('reset reason %s is explained as %j', (code, text) => {
        expect(resetReasonExplanation(code)).toBe(text);
    });

    it('exports every record in chunks of 20 with a fresh boot_count', async () => {
        fakeBridgeModule.saveDialog.mockResolvedValueOnce('/tmp/crash.json');
        const before = bridgeState.calls.length;
        byId('btn-download-crash').click();
        await vi.waitFor(() => {
            expect(byId('crash-status').textContent).toBe('Descargado');
        });
        const ranges = bridgeState.calls
            .slice(before)
            .filter((c) => c.command === 'rtu_get_crash_log')
            .map((c) => [c.args.from, c.args.count]);
        expect(ranges).toEqual([
            [0, 20],
            [20, 20],
            [40, 5],
        ]);
        expect(fakeBridgeModule.saveDialog).toHaveBeenLastCalledWith({
            defaultPath: 'rtu-crash-log.json',
            filters: [{ name: 'JSON', extensions: ['json'] }],
        });
        const write = bridgeState.calls.find((c) => c.command === 'write_text_file');
        const contents = String(write?.args.contents);
        const file = JSON.parse(contents) as Record<string, unknown>;
        expect(file.boot_count).toBe(4);
        expect(file.total_count).toBe(45);
        expect(file.exported_at).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
        expect((file.entries as unknown[])[44]).toEqual({ ...DUMP, sequence: 45 });
        expect(contents.split('\n')[1]).toMatch(/^ {2}"exported_at"/);
    });
});
