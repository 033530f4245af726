import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { session } from '../../session';
import { bridgeState, commandsCalled, resetBridge } from '../../shell/testing/fakeBridge';
import {
    decodeLocalEvent,
    encodeLocalEvent,
    fromBase64,
    secondsOfLocalDate,
    secondsOfLocalDateTime,
    toBase64,
    type LocalEvent,
} from './calendarRecords';
import { mount } from './index';
import { endPageTest } from '../../testing/pageTest';

vi.mock(
    '../../bridge',
    async () => (await import('../../shell/testing/fakeBridge')).fakeBridgeModule,
);

const TYPE_CALENDAR = 12;
const TYPE_FLOAT = 64;

function variableRecord(address: number, varType: number, name: string): string {
    const bytes = new Uint8Array(26);
    bytes[0] = address & 0xff;
    bytes[1] = address >> 8;
    bytes[2] = varType;
    bytes[3] = 1;
    bytes.set(new TextEncoder().encode(name), 8);
    return toBase64(bytes);
}

const at = (text: string): number => secondsOfLocalDateTime(text) ?? -1;

const consigna = variableRecord(20, TYPE_CALENDAR | TYPE_FLOAT, 'consigna');
const modo = variableRecord(22, TYPE_CALENDAR, 'modo');

const later: LocalEvent = {
    tsStart: at('2026-03-02T08:00'),
    tsEnd: at('2026-03-02T09:30'),
    address: 20,
    value: 21.5,
    recurrenceEnd: 0,
    periodDays: 7,
};
const earlier: LocalEvent = {
    tsStart: at('2026-03-01T14:00'),
    tsEnd: at('2026-03-01T16:00'),
    address: 12,
    value: 3,
    recurrenceEnd: 0,
    periodDays: 0,
};

function scriptModule(overrides: Record<string, unknown> = {}): Record<string, unknown> {
    return {
        run: 1,
        asm: 'AAECAwQFBgc=',
        code: 'EgAfiwgAAAAAAAAD',
        slaves: ['AQIDBAUGBwgJCgsM'],
        queries: [],
        named: ['bmFtZWQ='],
        calendar: [consigna, modo],
        local_calendar: [encodeLocalEvent(later, 'float'), encodeLocalEvent(earlier, 'ulong')],
        enable_calendar: 2,
        ...overrides,
    };
}

let unmount: (() => void) | null = null;

function $(id: string): HTMLElement {
    const node = document.getElementById(id);
    if (node === null) throw new Error(`no #${id}`);
    return node;
}

function $$(selector: string): HTMLElement {
    const node = document.querySelector<HTMLElement>(selector);
    if (node === null) throw new Error(`no ${selector}`);
    return node;
}

function input(id: string): HTMLInputElement {
    return $(id) as HTMLInputElement;
}

function setValue(id: string, value: string): void {
    const node = $(id) as HTMLInputElement | HTMLSelectElement;
    node.value = value;
    node.dispatchEvent(new Event('change'));
}

function rowTexts(): string[][] {
    return [...document.querySelectorAll('#ev-rows tr')].map((tr) =>
        [...tr.querySelectorAll('td')].map((td) => td.textContent),
    );
}

async function mountPage(): Promise<void> {
    const container = document.createElement('div');
    document.body.replaceChildren(container);
    unmount = mount(container);
    await vi.advanceTimersByTimeAsync(0);
}

async function openTcp(module: Record<string, unknown>): Promise<void> {
    bridgeState.answers = {
        rtu_auth: 'tok',
        rtu_get_config: () => structuredClone(module),
        rtu_set_config: null,
    };
    await session.openTcp('10.0.0.2', 'pw');
}

function written(): Record<string, unknown> {
    const call = bridgeState.calls.filter((c) => c.command === 'rtu_set_config').pop();
    if (call === undefined) throw new Error('nothing written');
    expect(call.args.module).toBe('script');
    return (call.args.data as { script: Record<string, unknown> }).script;
}

function writtenEvents(): LocalEvent[] {
    const typeOf = (address: number) => (address === 20 ? 'float' : address === 22 ? 'int' : null);
    return (written().local_calendar as string[]).map((record) => {
        const decoded = decodeLocalEvent(record, typeOf);
        if (!decoded.ok) throw new Error(decoded.reason);
        return decoded.event;
    });
}

beforeEach(() => {
    vi.useFakeTimers();
    resetBridge();
});

afterEach(async () => {
    await endPageTest(unmount);
    unmount = null;
});

describe('Calendar page', () => {
    it('lists the events by start, with deleted variables muted and without edit', async () => {
        await openTcp(scriptModule());
        await mountPage();
        expect($('ev-status').textContent).toBe('Listo');
        expect((document.getElementById('cal-mode') as HTMLSelectElement).value).toBe('2');
        expect(rowTexts()).toEqual([
            [
                'Variable eliminada (addr 12)',
                '3',
                '01/03/2026 14:00',
                '01/03/2026 16:00',
                'Único',
                '✕',
            ],
            [
                'consigna',
                '21.50',
                '02/03/2026 08:00',
                '02/03/2026 09:30',
                'Semanal · sin límite',
                '✎✕',
            ],
        ]);
        expect(document.querySelector('#ev-rows tr td.muted')?.textContent).toBe(
            'Variable eliminada (addr 12)',
        );
        expect($('btn-save').textContent).toBe('Aplicar');
        expect(($('btn-add-event') as HTMLButtonElement).disabled).toBe(false);
        await vi.advanceTimersByTimeAsync(2500);
        expect($('ev-status').textContent).toBe('');
    });

    it('shows damaged records as such, and writes them back unless deleted', async () => {
        const short = toBase64(new Uint8Array(19));
        const notANumber = fromBase64(encodeLocalEvent({ ...earlier, address: 20 }, 'float'));
        notANumber?.set([0x00, 0x00, 0xc0, 0x7f], 10);
        const bad = toBase64(notANumber ?? new Uint8Array());
        await openTcp(
            scriptModule({ local_calendar: [short, encodeLocalEvent(later, 'float'), bad] }),
        );
        await mountPage();
        expect(rowTexts().map((r) => r[0])).toEqual([
            'consigna',
            'Registro dañado: 19 bytes en lugar de 20',
            'Registro dañado: valor fuera del tipo de la variable',
        ]);
        $('btn-save').click();
        await vi.advanceTimersByTimeAsync(0);
        expect(written().local_calendar).toEqual([encodeLocalEvent(later, 'float'), short, bad]);
        (
            document.querySelectorAll<HTMLButtonElement>('#ev-rows .ev-delete')[1] as HTMLElement
        ).click();
        $('btn-save').click();
        await vi.advanceTimersByTimeAsync(0);
        expect(written().local_calendar).toEqual([encodeLocalEvent(later, 'float'), bad]);
    });

    it('without calendar variables shows the hint and keeps "+ Agregar evento" disabled', async () => {
        await openTcp(scriptModule({ calendar: [], local_calendar: [] }));
        await mountPage();
        expect($('ev-rows').textContent).toBe('Sin eventos locales configurados.');
        const hint = document.querySelector<HTMLElement>('.ev-hint');
        expect(hint?.hidden).toBe(false);
        expect(hint?.querySelector('code')?.textContent).toBe('calendar');
        expect(($('btn-add-event') as HTMLButtonElement).disabled).toBe(true);
    });

    it('checks the dialog fields in order, then adds the event', async () => {
        await openTcp(scriptModule({ local_calendar: [] }));
        await mountPage();
        $('btn-add-event').click();
        expect(document.querySelector('#ev-dialog .modal-title')?.textContent).toBe(
            'Agregar evento',
        );
        const options = [...document.querySelectorAll('#ev-variable option')].map(
            (o) => o.textContent,
        );
        expect(options).toEqual(['', 'consigna (float)', 'modo (entero)']);
        const steps: [string, string, string][] = [
            ['', '', 'Elegí una variable'],
            ['ev-variable', '22', 'Completá fecha/hora de inicio y fin'],
            ['ev-start', '2026-04-01T14:00', 'Completá fecha/hora de inicio y fin'],
            ['ev-end', '2026-04-01T14:00', 'El fin debe ser posterior al inicio'],
            ['ev-end', '2026-04-01T16:00', 'Ingresá un valor numérico'],
            ['ev-value', '70000', 'El valor debe estar entre -32768 y 32767 para esta variable'],
        ];
        for (const [id, value, message] of steps) {
            if (id !== '') setValue(id, value);
            $('btn-ev-save').click();
            expect($('ev-status').textContent).toBe(message);
            expect($('ev-status').classList.contains('err')).toBe(true);
            expect(document.getElementById('ev-dialog')).not.toBeNull();
        }
        setValue('ev-value', '-4.6');
        $('btn-ev-save').click();
        expect(document.getElementById('ev-dialog')).toBeNull();
        expect(rowTexts()[0]?.slice(0, 5)).toEqual([
            'modo',
            '-5',
            '01/04/2026 14:00',
            '01/04/2026 16:00',
            'Único',
        ]);
        // Nothing is written until "Aplicar".
        expect(commandsCalled()).not.toContain('rtu_set_config');
        $('btn-save').click();
        await vi.advanceTimersByTimeAsync(0);
        expect($('ev-status').textContent).toBe('Guardado');
        const record = written().local_calendar as string[];
        expect(record).toHaveLength(1);
        expect(Array.from(fromBase64(record[0] ?? '') ?? []).slice(10, 14)).toEqual([
            0xfb, 0xff, 0xff, 0xff,
        ]);
    });

    it('stores a recurrent event: daily by default, custom period, empty "Repetir hasta" as 0', async () => {
        await openTcp(scriptModule({ local_calendar: [] }));
        await mountPage();
        $('btn-add-event').click();
        setValue('ev-variable', '20');
        setValue('ev-value', '19.25');
        setValue('ev-start', '2026-04-01T14:00');
        setValue('ev-end', '2026-04-01T16:00');
        const recurrent = input('ev-recurrent');
        recurrent.checked = true;
        recurrent.dispatchEvent(new Event('change'));
        expect($('ev-freq-daily').classList.contains('active')).toBe(true);
        expect($('ev-period').closest('.field')?.hasAttribute('hidden')).toBe(true);
        $('ev-freq-custom').click();
        expect(input('ev-period').value).toBe('2');
        setValue('ev-period', '3');
        $('btn-ev-save').click();
        expect(rowTexts()[0]?.[4]).toBe('Cada 3 días · sin límite');

        $('btn-add-event').click();
        setValue('ev-variable', '22');
        setValue('ev-value', '1');
        setValue('ev-start', '2026-04-02T08:00');
        setValue('ev-end', '2026-04-02T09:00');
        input('ev-recurrent').checked = true;
        input('ev-recurrent').dispatchEvent(new Event('change'));
        $('ev-freq-weekly').click();
        setValue('ev-until', '2026-06-30');
        $('btn-ev-save').click();
        expect(rowTexts()[1]?.[4]).toBe('Semanal · hasta 30/06/2026');

        setValue('cal-mode', '1');
        $('btn-save').click();
        await vi.advanceTimersByTimeAsync(0);
        expect(writtenEvents()).toEqual([
            {
                tsStart: at('2026-04-01T14:00'),
                tsEnd: at('2026-04-01T16:00'),
                address: 20,
                value: 19.25,
                periodDays: 3,
                recurrenceEnd: 0,
            },
            {
                tsStart: at('2026-04-02T08:00'),
                tsEnd: at('2026-04-02T09:00'),
                address: 22,
                value: 1,
                periodDays: 7,
                recurrenceEnd: secondsOfLocalDate('2026-06-30'),
            },
        ]);
        expect(written().enable_calendar).toBe(1);
    });

    it('edits an event in place and writes every other script field as loaded', async () => {
        const module = scriptModule();
        await openTcp(module);
        await mountPage();
        $$('#ev-rows .ev-edit').click();
        expect(document.querySelector('#ev-dialog .modal-title')?.textContent).toBe(
            'Editar evento',
        );
        expect(input('ev-value').value).toBe('21.5');
        expect(input('ev-start').value).toBe('2026-03-02T08:00');
        expect(input('ev-recurrent').checked).toBe(true);
        expect($('ev-freq-weekly').classList.contains('active')).toBe(true);
        setValue('ev-value', '18');
        input('ev-recurrent').checked = false;
        input('ev-recurrent').dispatchEvent(new Event('change'));
        $('btn-ev-save').click();
        expect(rowTexts()[1]?.slice(0, 2)).toEqual(['consigna', '18.00']);
        expect(rowTexts()[1]?.[4]).toBe('Único');
        $('btn-save').click();
        await vi.advanceTimersByTimeAsync(0);
        const script = written();
        for (const key of ['run', 'asm', 'code', 'slaves', 'queries', 'named', 'calendar']) {
            expect(script[key]).toEqual(module[key]);
        }
        expect(writtenEvents()).toEqual([
            earlier,
            { ...later, value: 18, periodDays: 0, recurrenceEnd: 0 },
        ]);
    });

    it('refuses a 31st event: "+ Agregar evento" is disabled at 30 until one is deleted', async () => {
        const thirty = Array.from({ length: 30 }, (_, i) =>
            encodeLocalEvent(
                { ...later, tsStart: later.tsStart + i * 60, tsEnd: later.tsEnd + i * 60 },
                'float',
            ),
        );
        await openTcp(scriptModule({ local_calendar: thirty }));
        await mountPage();
        expect(rowTexts()).toHaveLength(30);
        expect(($('btn-add-event') as HTMLButtonElement).disabled).toBe(true);
        expect($('ev-full').hidden).toBe(false);
        expect($('ev-full').textContent).toBe('Máximo 30 eventos locales');
        expect($('btn-add-event').title).toBe('Máximo 30 eventos locales');
        $$('#ev-rows .ev-delete').click();
        expect(rowTexts()).toHaveLength(29);
        expect(($('btn-add-event') as HTMLButtonElement).disabled).toBe(false);
        expect($('ev-full').hidden).toBe(true);
        expect($('btn-add-event').hasAttribute('title')).toBe(false);
    });

    it('"Actualizar" discards the edits; a failed load keeps the list and shows the error', async () => {
        await openTcp(scriptModule());
        await mountPage();
        $$('#ev-rows .ev-delete').click();
        expect(rowTexts()).toHaveLength(1);
        $('btn-reload').click();
        await vi.advanceTimersByTimeAsync(0);
        expect(rowTexts()).toHaveLength(2);
        bridgeState.answers.rtu_get_config = new Error('error sending request for url');
        $('btn-reload').click();
        await vi.advanceTimersByTimeAsync(0);
        expect($('ev-status').classList.contains('err')).toBe(true);
        expect($('ev-status').textContent).not.toBe('');
        expect(rowTexts()).toHaveLength(2);
    });

    it('edits the offline configuration with "Guardar"', async () => {
        session.openOffline();
        const config = session.offlineConfig() as unknown as { script: Record<string, unknown> };
        config.script = scriptModule({ local_calendar: [] });
        await mountPage();
        expect($('btn-save').textContent).toBe('Guardar');
        $('btn-add-event').click();
        setValue('ev-variable', '20');
        setValue('ev-value', '21.5');
        setValue('ev-start', '2026-04-01T14:00');
        setValue('ev-end', '2026-04-01T16:00');
        $('btn-ev-save').click();
        $('btn-save').click();
        await vi.advanceTimersByTimeAsync(0);
        expect(config.script.local_calendar).toHaveLength(1);
        expect(config.script.asm).toBe('AAECAwQFBgc=');
        expect(session.offlineDirty).toBe(true);
        expect(commandsCalled()).toEqual([]);
    });
});
