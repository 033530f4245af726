// The unapplied-changes guard: a changed field and its tab are marked, and every way of
// leaving the page asks "Cambios sin aplicar" with its three answers; the window's close is
// held while the page holds changes and goes through the same question.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { actionBar, statusNotes } from '../pages/shared/controls';
import { PageChanges } from '../pages/shared/pageChanges';
import { session } from '../session';
import { startApp, type App } from './app';
import { Frame } from './frame';
import type { PageModule, Section } from './navigation';
import { bridgeState, emitEvent, resetBridge } from './testing/fakeBridge';

vi.mock('../bridge', async () => (await import('./testing/fakeBridge')).fakeBridgeModule);

let applyResult = true;
let applied = 0;
let reloads = 0;

/** A page with one text field; "Aplicar" succeeds or fails as the test says. */
function editingPage(name: string): PageModule {
    return {
        mount(container) {
            const input = document.createElement('input');
            input.id = `${name}-field`;
            input.value = 'device';
            // The page's own "Actualizar" reads the device over what it shows.
            const bar = actionBar(
                session.kind === 'offline',
                statusNotes(`${name}-status`),
                () => {
                    reloads += 1;
                },
                () => undefined,
            );
            container.append(input, bar.node);
            const changes = new PageChanges({
                root: container,
                apply: () => {
                    applied += 1;
                    if (applyResult) changes.markClean();
                    return Promise.resolve(applyResult);
                },
            });
            return () => {
                changes.dispose();
            };
        },
    };
}

const sections: Section[] = [
    {
        key: 'dashboard',
        title: 'Inicio',
        description: '',
        icon: '<svg></svg>',
        tabs: [{ label: 'Inicio', load: () => Promise.resolve(editingPage('home')) }],
        docPath: null,
    },
    {
        key: 'communications',
        title: 'Comunicaciones',
        description: '',
        icon: '<svg></svg>',
        tabs: [
            { label: 'LAN', load: () => Promise.resolve(editingPage('lan')) },
            { label: 'Serial', load: () => Promise.resolve(editingPage('serial')) },
        ],
        docPath: null,
    },
];

let frame: Frame | null = null;
let disconnects = 0;

const byId = (id: string): HTMLElement => {
    const found = document.getElementById(id);
    if (found === null) throw new Error(`#${id} is missing`);
    return found;
};
const field = (name: string): HTMLInputElement => byId(`${name}-field`) as HTMLInputElement;
const dialog = (): HTMLElement | null => document.getElementById('unsaved-dialog');
const tabs = (): HTMLElement[] => [...document.querySelectorAll<HTMLElement>('.tab-bar .tab')];

function type(name: string, value: string): void {
    field(name).value = value;
    field(name).dispatchEvent(new Event('input', { bubbles: true }));
}

async function openLan(): Promise<void> {
    frame?.openSection('communications', 0);
    await vi.advanceTimersByTimeAsync(0);
}

beforeEach(async () => {
    vi.useFakeTimers();
    resetBridge();
    applyResult = true;
    applied = 0;
    reloads = 0;
    disconnects = 0;
    session.openOffline();
    frame = new Frame(
        {
            disconnect: () => {
                disconnects += 1;
            },
            connectionLost: () => undefined,
        },
        sections,
    );
    document.body.replaceChildren(frame.root);
    frame.show();
    await openLan();
});

afterEach(async () => {
    frame?.dispose();
    frame = null;
    document.querySelectorAll('.modal-backdrop').forEach((n) => {
        n.remove();
    });
    await session.close();
    vi.useRealTimers();
});

describe('unapplied changes', () => {
    it('marks the changed field and its tab, and clears both when typed back', () => {
        expect(tabs()[0]?.classList.contains('tab-dirty')).toBe(false);
        type('lan', 'typed');
        expect(field('lan').classList.contains('field-dirty')).toBe(true);
        expect(tabs()[0]?.classList.contains('tab-dirty')).toBe(true);
        expect(tabs()[1]?.classList.contains('tab-dirty')).toBe(false);
        expect(
            document
                .querySelector('.nav-item[data-section="communications"]')
                ?.classList.contains('tab-dirty'),
        ).toBe(true);
        type('lan', 'device');
        expect(field('lan').classList.contains('field-dirty')).toBe(false);
        expect(tabs()[0]?.classList.contains('tab-dirty')).toBe(false);
    });

    it('leaves at once when nothing changed', async () => {
        byId('btn-reload').click();
        expect(reloads).toBe(1);
        tabs()[1]?.click();
        await vi.advanceTimersByTimeAsync(0);
        expect(dialog()).toBeNull();
        expect(field('serial').value).toBe('device');
    });

    const ways: [string, () => void, () => boolean][] = [
        [
            'another tab',
            () => tabs()[1]?.click(),
            () => document.getElementById('serial-field') !== null,
        ],
        [
            'another section',
            () => {
                document.querySelector<HTMLElement>('.nav-item[data-section="dashboard"]')?.click();
            },
            () => document.getElementById('home-field') !== null,
        ],
        [
            'the page\'s own "Actualizar"',
            () => {
                byId('btn-reload').click();
            },
            () => reloads === 1,
        ],
        [
            '"Salir"',
            () => {
                byId('disconnectBtn').click();
            },
            () => disconnects === 1,
        ],
    ];

    it.each(ways)('asks before %s: "Cancelar" stays with the changes', async (_, leave, left) => {
        type('lan', 'typed');
        leave();
        await vi.advanceTimersByTimeAsync(0);
        expect(dialog()?.querySelector('.modal-title')?.textContent).toBe('Cambios sin aplicar');
        // Offline the first answer saves into the configuration.
        expect(byId('unsaved-apply').textContent).toBe('Guardar');
        byId('unsaved-cancel').click();
        await vi.advanceTimersByTimeAsync(0);
        expect(dialog()).toBeNull();
        expect(left()).toBe(false);
        expect(field('lan').value).toBe('typed');
        expect(applied).toBe(0);
    });

    it.each(ways)('asks before %s: "Descartar" leaves without applying', async (_, leave, left) => {
        type('lan', 'typed');
        leave();
        await vi.advanceTimersByTimeAsync(0);
        byId('unsaved-discard').click();
        await vi.advanceTimersByTimeAsync(0);
        expect(left()).toBe(true);
        expect(applied).toBe(0);
    });

    it.each(ways)('asks before %s: "Guardar" applies, then leaves', async (_, leave, left) => {
        type('lan', 'typed');
        leave();
        await vi.advanceTimersByTimeAsync(0);
        byId('unsaved-apply').click();
        await vi.advanceTimersByTimeAsync(0);
        expect(applied).toBe(1);
        expect(left()).toBe(true);
    });

    it('stays when applying fails', async () => {
        applyResult = false;
        type('lan', 'typed');
        tabs()[1]?.click();
        await vi.advanceTimersByTimeAsync(0);
        byId('unsaved-apply').click();
        await vi.advanceTimersByTimeAsync(0);
        expect(applied).toBe(1);
        expect(field('lan').value).toBe('typed');
        expect(document.getElementById('serial-field')).toBeNull();
    });
});

describe('the window close', () => {
    let app: App | null = null;

    afterEach(() => {
        app?.dispose();
        app = null;
    });

    it('is held while a page holds changes, and closes once they are settled', async () => {
        const root = document.createElement('div');
        document.body.append(root);
        app = startApp(root, Promise.resolve());
        await vi.advanceTimersByTimeAsync(0);
        type('lan', 'typed');
        expect(bridgeState.closeHolds).toEqual([true]);
        emitEvent('window_close_requested', {});
        await vi.advanceTimersByTimeAsync(0);
        byId('unsaved-cancel').click();
        await vi.advanceTimersByTimeAsync(0);
        expect(bridgeState.windowCloses).toBe(0);
        emitEvent('window_close_requested', {});
        await vi.advanceTimersByTimeAsync(0);
        byId('unsaved-discard').click();
        await vi.advanceTimersByTimeAsync(0);
        expect(bridgeState.windowCloses).toBe(1);
        expect(bridgeState.closeHolds).toEqual([true, false]);
    });
});
