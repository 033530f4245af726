import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { session } from '../../session';
import { bridgeState, resetBridge } from '../../shell/testing/fakeBridge';
import { byId, choose, input, setChecked, text, typeText } from '../shared/testing/dom';
import { mount } from './index';
import { endPageTest } from '../../testing/pageTest';

vi.mock(
    '../../bridge',
    async () => (await import('../../shell/testing/fakeBridge')).fakeBridgeModule,
);

let unmount: (() => void) | null = null;

async function show(): Promise<void> {
    const container = document.createElement('div');
    document.body.replaceChildren(container);
    unmount = mount(container);
    await vi.advanceTimersByTimeAsync(0);
}

const messageTexts = (): string[] =>
    [...document.querySelectorAll('#messages-list .message-text')].map((n) => n.textContent);

function add(typed: string): void {
    typeText('sms-new-msg', typed);
    byId('btn-add-msg').click();
}

beforeEach(async () => {
    vi.useFakeTimers();
    resetBridge();
    bridgeState.answers = {
        rtu_auth: 'tok',
        rtu_get_config: {
            phones: ['+5491100000001', '', '+5491100000003'],
            messages: ['x'.repeat(100), 'y'.repeat(49)],
            incoming: 5,
        },
        rtu_set_config: {},
    };
    await session.openTcp('10.0.0.2', 'pw');
});

afterEach(async () => {
    await endPageTest(unmount);
    unmount = null;
});

describe('SMS page', () => {
    it('fills messages, counter and phones from the module', async () => {
        await show();
        expect(text('sms-chars-left')).toBe('Caracteres disponibles: 449');
        expect(messageTexts()).toHaveLength(2);
        expect((byId('sms-count') as HTMLSelectElement).value).toBe('3');
        expect(input('sms-phone-1').value).toBe('');
        expect(input('sms-phone-2').value).toBe('+5491100000003');
        expect(input('sms-incoming-0').checked).toBe(true);
        expect(input('sms-incoming-1').checked).toBe(false);
        expect(input('sms-phone-0').maxLength).toBe(20);
        expect(text('sms-status')).toBe('Listo');
    });

    it('adds trimmed messages, refuses one that does not fit, removes with ✕', async () => {
        await show();
        add('  Alarma  ');
        expect(messageTexts()).toEqual(['x'.repeat(100), 'y'.repeat(49), 'Alarma']);
        expect((byId('sms-new-msg') as HTMLTextAreaElement).value).toBe('');
        expect(text('sms-chars-left')).toBe('Caracteres disponibles: 442');
        add('   ');
        expect(messageTexts()).toHaveLength(3);
        // 442 free: 3 messages of 120 (363 used) leave 79; one of 79 does not fit.
        add('a'.repeat(120));
        add('b'.repeat(120));
        add('c'.repeat(120));
        expect(text('sms-chars-left')).toBe('Caracteres disponibles: 79');
        add('d'.repeat(79));
        expect(text('sms-status')).toBe('No hay espacio suficiente para ese mensaje');
        expect(messageTexts()).toHaveLength(6);
        add('d'.repeat(78));
        expect(text('sms-chars-left')).toBe('Caracteres disponibles: 0');
        const buttons = document.querySelectorAll<HTMLButtonElement>('#messages-list button');
        buttons[0]?.click();
        expect(messageTexts()[0]).toBe('y'.repeat(49));
        expect(document.querySelector('#messages-list .message-number')?.textContent).toBe('0');
        for (let i = 0; i < 6; i++) {
            document.querySelector<HTMLButtonElement>('#messages-list button')?.click();
        }
        expect(text('messages-list')).toBe('Sin mensajes predefinidos.');
    });

    it('keeps typed phones across count changes and saves only the counted ones', async () => {
        await show();
        typeText('sms-phone-1', '+5491100000002');
        setChecked('sms-incoming-1', true);
        choose('sms-count', 1);
        expect(document.getElementById('sms-phone-1')).toBeNull();
        choose('sms-count', 3);
        expect(input('sms-phone-1').value).toBe('+5491100000002');
        choose('sms-count', 1);
        byId('btn-save').click();
        await vi.advanceTimersByTimeAsync(0);
        const write = bridgeState.calls.find((c) => c.command === 'rtu_set_config');
        expect(write?.args).toMatchObject({
            module: 'sms',
            data: {
                sms: {
                    phones: ['+5491100000001', '', '', '', ''],
                    messages: ['x'.repeat(100), 'y'.repeat(49)],
                    incoming: 1,
                },
            },
        });
        expect(text('sms-status')).toBe('Guardado');
        await vi.advanceTimersByTimeAsync(2500);
        expect(text('sms-status')).toBe('');
    });

    it('shows a failed load or save in Spanish followed by its raw message', async () => {
        bridgeState.answers.rtu_get_config = new Error('timed out');
        await show();
        expect(text('sms-status')).toBe('El equipo no respondió (timeout). Detalle: timed out');
        bridgeState.answers.rtu_set_config = new Error('Valor fuera de rango: phones');
        byId('btn-save').click();
        await vi.advanceTimersByTimeAsync(0);
        expect(text('sms-status')).toBe('Valor fuera de rango: phones');
        expect((byId('btn-save') as HTMLButtonElement).disabled).toBe(false);
    });

    it.each([
        [
            'a message that did not fit',
            (): Promise<void> => {
                add('z'.repeat(500));
                return Promise.resolve();
            },
        ],
        [
            'a failed save',
            async (): Promise<void> => {
                bridgeState.answers.rtu_set_config = new Error(
                    'error sending request for url (http://10.0.0.2/api/v1/config/sms)',
                );
                byId('btn-save').click();
                await vi.advanceTimersByTimeAsync(0);
            },
        ],
    ])('clears the red line of %s once a message is added', async (_what, failFirst) => {
        await show();
        await failFirst();
        expect(byId('sms-status').classList.contains('err')).toBe(true);
        add('Alarma');
        expect(messageTexts()).toContain('Alarma');
        expect(text('sms-status')).toBe('');
        expect(byId('sms-status').classList.contains('err')).toBe(false);
    });
});
