import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { session } from '../session';
import { Frame, startsCollapsed } from './frame';
import type { PageModule, Section } from './navigation';
import { bridgeState, resetBridge } from './testing/fakeBridge';
import {
    attachFieldHistory,
    confirmDialog,
    fieldHistory,
    fillOptions,
    progressDialog,
    recordFieldHistory,
    statusLine,
    toast,
} from './ui';

vi.mock('../bridge', async () => (await import('./testing/fakeBridge')).fakeBridgeModule);

function deferred<T>() {
    let resolve: (value: T) => void = () => undefined;
    const promise = new Promise<T>((r) => {
        resolve = r;
    });
    return { promise, resolve };
}

/** A page that records its mounts and unmounts. */
function recordingPage(name: string, log: string[]): PageModule {
    return {
        mount(container) {
            log.push(`mount ${name}`);
            container.textContent = name;
            return () => log.push(`unmount ${name}`);
        },
    };
}

function $(id: string): HTMLElement {
    const found = document.getElementById(id);
    if (found === null) throw new Error(`#${id} is missing`);
    return found;
}

let frame: Frame | null = null;

function showFrame(sections?: readonly Section[]): Frame {
    frame = new Frame(
        {
            disconnect: () => undefined,
            connectionLost: () => undefined,
            exportConfiguration: () => undefined,
            importConfiguration: () => undefined,
        },
        sections,
    );
    document.body.replaceChildren(frame.root);
    frame.show();
    return frame;
}

beforeEach(() => {
    vi.useFakeTimers();
    resetBridge();
    localStorage.clear();
});

afterEach(async () => {
    frame?.dispose();
    frame = null;
    await session.close();
    vi.useRealTimers();
    document.body.replaceChildren();
});

describe('frame pages', () => {
    it('mounts only the last tab chosen when an earlier one loads late', async () => {
        const log: string[] = [];
        const first = deferred<PageModule>();
        const second = deferred<PageModule>();
        const sections: Section[] = [
            {
                key: 'dashboard',
                title: 'Inicio',
                description: '',
                icon: '<svg></svg>',
                docPath: null,
                tabs: [{ label: 'A', load: () => Promise.resolve(recordingPage('home', log)) }],
            },
            {
                key: 'communications',
                title: 'Com',
                description: 'd',
                icon: '<svg></svg>',
                docPath: '/x',
                tabs: [
                    { label: 'One', load: () => first.promise },
                    { label: 'Two', load: () => second.promise },
                ],
            },
        ];
        session.openOffline();
        const f = showFrame(sections);
        await vi.advanceTimersByTimeAsync(0);
        expect(log).toEqual(['mount home']);

        f.openSection('communications');
        const tabs = [...document.querySelectorAll<HTMLButtonElement>('.tab-bar .tab')];
        expect(tabs.map((t) => t.textContent)).toEqual(['One', 'Two']);
        tabs[1]?.click();
        first.resolve(recordingPage('one', log));
        second.resolve(recordingPage('two', log));
        await vi.advanceTimersByTimeAsync(0);
        expect(log).toEqual(['mount home', 'unmount home', 'mount two']);
        expect($('content').textContent).toContain('two');
        expect($('pageTitle').textContent).toBe('Com');
        expect($('footerPage').textContent).toBe('Com');

        f.leave();
        expect(log.at(-1)).toBe('unmount two');
    });

    it('shows the refresh button only on "Inicio" of a connected session', async () => {
        bridgeState.answers.rtu_auth = 'tok';
        await session.openTcp('h', 'p');
        const f = showFrame();
        expect($('btnRefresh').hidden).toBe(false);
        for (const key of [
            'io',
            'communications',
            'log',
            'sms',
            'eventos',
            'script',
            'maintenance',
        ] as const) {
            f.openSection(key);
            expect($('btnRefresh').hidden).toBe(true);
        }
        f.leave();
        session.openOffline();
        f.show();
        expect($('btnRefresh').hidden).toBe(true);
    });

    it('gives each section its sidebar entry and documentation link', async () => {
        session.openOffline();
        const f = showFrame();
        const labels = [...document.querySelectorAll('#nav .nav-item')].map((b) => b.textContent);
        expect(labels).toEqual([
            'Inicio',
            'I/O',
            'Comunicaciones',
            'Log',
            'SMS',
            'Calendario',
            'Script',
            'Mantenimiento',
        ]);
        f.openSection('communications', 5);
        await vi.advanceTimersByTimeAsync(0);
        expect($('pageDesc').textContent).toBe(
            'Configuración de interfaces y protocolos de comunicación.',
        );
        expect(document.querySelector('.tab.active')?.textContent).toBe('LoRa');
        // The tab's page is loaded on demand.
        await vi.waitFor(() => {
            expect(document.querySelector('#lora-band')).not.toBeNull();
        });
        $('navDocLink').click();
        await vi.advanceTimersByTimeAsync(0);
        expect(bridgeState.opened[0]).toMatch(/\/nodeq\/communications$/);
    });
});

describe('frame header', () => {
    it.each([
        ['tcp', 'CONECTADO · TCP/IP', 'CONECTADO · TCP/IP · 10.0.0.1', 'connected', 'Desconectar'],
        [
            'thingsboard',
            'CONECTADO · Cloudlane',
            'CONECTADO · Cloudlane · https://tb.io',
            'connected',
            'Desconectar',
        ],
        ['mqtt', 'CONECTADO · MQTT', 'CONECTADO · MQTT', 'connected', 'Desconectar'],
        ['offline', 'OFFLINE', 'OFFLINE', 'connecting', 'Salir'],
    ])('%s', async (kind, conn, footer, state, leave) => {
        bridgeState.answers = {
            rtu_auth: 'tok',
            tb_login: 'j',
            tb_rpc_twoway: {},
            mqtt_connect: null,
            mqtt_rpc: null,
        };
        if (kind === 'tcp') await session.openTcp('10.0.0.1', 'p');
        if (kind === 'thingsboard')
            await session.openThingsBoard({
                serverUrl: 'https://tb.io/',
                username: 'u',
                password: 'p',
                deviceId: 'd',
            });
        if (kind === 'mqtt')
            await session.openMqtt({
                host: 'b',
                port: 1,
                topic: 't',
                format: 0,
                brokerUser: '',
                brokerPassword: '',
                devicePassword: '',
            });
        if (kind === 'offline') session.openOffline();
        showFrame();
        expect($('connText').textContent).toBe(conn);
        expect($('footerStatus').textContent).toBe(footer);
        expect($('connDot').dataset.state).toBe(state);
        expect($('disconnectBtn').textContent).toBe(leave);
        expect($('btn-import-json').hidden).toBe(false);
        expect($('btn-export-json').hidden).toBe(false);
    });

    it('marks a changed offline configuration', async () => {
        session.openOffline();
        showFrame();
        await session.setConfig('io', { io: {} });
        expect($('connText').textContent).toBe('OFFLINE *');
    });

    it.each([
        [null, 1280, false],
        [null, 1199, true],
        [null, 1024, true],
        [null, 1200, false],
        ['0', 1024, false],
        ['1', 1600, true],
    ])('starts collapsed with stored %s at %i px: %s', (stored, width, collapsed) => {
        expect(startsCollapsed(stored, width)).toBe(collapsed);
    });

    it('remembers the collapsed sidebar', () => {
        session.openOffline();
        showFrame();
        $('navCollapseBtn').click();
        expect($('frame').classList.contains('collapsed')).toBe(true);
        expect(localStorage.getItem('rtu_nav_collapsed')).toBe('1');
        $('navToggle').click();
        expect(localStorage.getItem('rtu_nav_collapsed')).toBe('0');
        frame?.dispose();
        localStorage.setItem('rtu_nav_collapsed', '1');
        showFrame();
        expect($('frame').classList.contains('collapsed')).toBe(true);
    });

    it('shows a friendly error in the footer for 6 s; a new one restarts the time', async () => {
        session.openOffline();
        const f = showFrame();
        f.showError(new Error('operation timed out'));
        expect($('footerError').textContent).toBe('El equipo no respondió (timeout)');
        await vi.advanceTimersByTimeAsync(5000);
        f.showError('connection refused');
        await vi.advanceTimersByTimeAsync(5000);
        expect($('footerError').hidden).toBe(false);
        await vi.advanceTimersByTimeAsync(1000);
        expect($('footerError').hidden).toBe(true);
    });

    it('changes the password only when both new entries match', async () => {
        bridgeState.answers.rtu_auth = 'tok';
        await session.openTcp('h', 'p');
        showFrame();
        $('openPassword').click();
        const set = (id: string, v: string) => {
            ($(id) as HTMLInputElement).value = v;
        };
        set('pwd-actual', 'old');
        set('pwd-new', 'new1');
        set('pwd-new2', 'new2');
        $('savePassword').click();
        expect($('password-error').textContent).toBe('Las contraseñas nuevas no coinciden');
        expect(bridgeState.calls.map((c) => c.command)).not.toContain('rtu_change_password');
        set('pwd-new2', 'new1');
        $('savePassword').click();
        await vi.advanceTimersByTimeAsync(0);
        expect(bridgeState.calls.find((c) => c.command === 'rtu_change_password')).toEqual({
            command: 'rtu_change_password',
            args: { host: 'h', token: 'tok', actual: 'old', next: 'new1' },
        });
        expect(document.getElementById('passwordModal')).toBeNull();
        $('openPassword').click();
        expect(($('pwd-actual') as HTMLInputElement).value).toBe('');
    });
    it('opens the password dialog again without the error of the last attempt, keeping what was typed', async () => {
        bridgeState.answers.rtu_auth = 'tok';
        bridgeState.answers.rtu_change_password = new Error('Contraseña actual incorrecta');
        await session.openTcp('h', 'p');
        showFrame();
        $('openPassword').click();
        ($('pwd-actual') as HTMLInputElement).value = 'old';
        $('savePassword').click();
        await vi.advanceTimersByTimeAsync(0);
        expect($('password-error').hidden).toBe(false);
        expect($('password-error').textContent).toBe('Contraseña actual incorrecta');
        document.querySelector<HTMLButtonElement>('#passwordModal .icon-close')?.click();
        expect(document.getElementById('passwordModal')).toBeNull();
        $('openPassword').click();
        expect($('password-error').hidden).toBe(true);
        expect($('password-error').textContent).toBe('');
        expect(($('pwd-actual') as HTMLInputElement).value).toBe('old');
    });

    it('keeps the original words of a footer error as its tooltip', () => {
        bridgeState.answers.rtu_auth = 'tok';
        session.openOffline();
        const f = showFrame();
        f.showError(new Error('error decoding response body'));
        expect($('footerError').textContent).toBe(
            'El equipo respondió algo que no se pudo leer. Probá de nuevo; si se repite, reiniciá el equipo.',
        );
        expect($('footerError').title).toBe('Detalles: error decoding response body');
        f.showError(new Error('Guardado parcial'));
        expect($('footerError').hasAttribute('title')).toBe(false);
    });
});

describe('utilities', () => {
    it('keeps a field history of at most 8 distinct values, newest first', () => {
        for (let i = 0; i < 10; i++) recordFieldHistory('apn', `v${String(i)}`);
        recordFieldHistory('apn', 'v5');
        recordFieldHistory('apn', '   ');
        expect(fieldHistory('apn')).toEqual(['v5', 'v9', 'v8', 'v7', 'v6', 'v4', 'v3', 'v2']);
        const inputNode = document.createElement('input');
        document.body.append(inputNode);
        attachFieldHistory(inputNode, 'apn');
        expect(inputNode.getAttribute('list')).toBe('hist-apn');
        recordFieldHistory('apn', 'new');
        inputNode.dispatchEvent(new FocusEvent('focus'));
        expect(document.querySelector('#hist-apn option')?.getAttribute('value')).toBe('new');
    });

    it('answers a confirmation true only for "Continuar"', async () => {
        for (const [label, answer] of [
            ['Continuar', true],
            ['Cancelar', false],
        ] as const) {
            const asked = confirmDialog('Advertencia', 'línea 1\nlínea 2');
            const buttons = [
                ...document.querySelectorAll<HTMLButtonElement>('.modal-actions button'),
            ];
            expect(buttons.map((b) => b.textContent)).toEqual(['Cancelar', 'Continuar']);
            buttons.find((b) => b.textContent === label)?.click();
            expect(await asked).toBe(answer);
            expect(document.querySelector('.modal')).toBeNull();
        }
    });

    it('shows progress as "{label}… (i/n)" with a rounded bar', () => {
        const dialog = progressDialog('Exportando configuración');
        expect(document.querySelector('.progress-label')?.textContent).toBe('Iniciando…');
        dialog.update('LoRa', 2, 12);
        expect(document.querySelector('.progress-label')?.textContent).toBe('LoRa… (2/12)');
        expect(document.querySelector<HTMLElement>('.progress-fill')?.style.width).toBe('17%');
        dialog.close();
        expect(document.querySelector('.modal')).toBeNull();
    });

    it('hides a toast 2.5 s after the last one', async () => {
        toast('uno');
        await vi.advanceTimersByTimeAsync(2000);
        toast('dos');
        await vi.advanceTimersByTimeAsync(2000);
        expect($('toast').classList.contains('visible')).toBe(true);
        expect($('toast').textContent).toBe('dos');
        await vi.advanceTimersByTimeAsync(500);
        expect($('toast').classList.contains('visible')).toBe(false);
    });

    it('fills an option list and colours a status line', () => {
        const select = document.createElement('select');
        fillOptions(
            select,
            [
                [0, 'A'],
                [1, 'B'],
            ],
            1,
        );
        expect(select.value).toBe('1');
        // The same list again keeps its options and takes the new selection; another replaces it.
        const kept = [...select.options];
        fillOptions(
            select,
            [
                [0, 'A'],
                [1, 'B'],
            ],
            0,
        );
        expect([...select.options]).toEqual(kept);
        expect(kept[0]?.selected).toBe(true);
        fillOptions(
            select,
            [
                [0, 'A'],
                [1, 'C'],
            ],
            1,
        );
        expect([...select.options].map((o) => o.text)).toEqual(['A', 'C']);
        expect(select.options[0]).not.toBe(kept[0]);
        expect(select.value).toBe('1');
        const node = document.createElement('span');
        const set = statusLine(node);
        set('Guardado', 'ok');
        expect(node.className).toContain('ok');
        set('Falló', 'err');
        expect(node.classList.contains('ok')).toBe(false);
        expect(node.classList.contains('err')).toBe(true);
    });
});
