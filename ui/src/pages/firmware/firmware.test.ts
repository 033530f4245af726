import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { session } from '../../session';
import { installFrameHooks, type FrameHooks } from '../../shell/hooks';
import {
    bridgeState,
    commandsCalled,
    emitEvent,
    resetBridge,
} from '../../shell/testing/fakeBridge';
import { EMPTY_IMAGE, IMAGE_TOO_LARGE, MAX_IMAGE_BYTES, URL_NOT_HTTP, mount } from './index';
import { OTA_NOT_STARTED } from './otaPoller';

vi.mock(
    '../../bridge',
    async () => (await import('../../shell/testing/fakeBridge')).fakeBridgeModule,
);

let hooks: { [K in keyof FrameHooks]: ReturnType<typeof vi.fn> };
let unmount: (() => void) | null = null;

const idle = { active: false, written: 0, total: 0 };

function text(id: string): string | null {
    return document.getElementById(id)?.textContent ?? null;
}

function byId(id: string): HTMLElement;
function byId<T extends HTMLElement>(id: string, type: new () => T): T;
function byId(id: string, type: new () => HTMLElement = HTMLElement): HTMLElement {
    const node = document.getElementById(id);
    if (!(node instanceof type)) throw new Error(`no #${id}`);
    return node;
}

async function mountPage(): Promise<void> {
    const container = document.createElement('div');
    document.body.replaceChildren(container);
    unmount = mount(container);
    await vi.advanceTimersByTimeAsync(0);
}

/** getOtaStatus answers in turn (the last one repeats). */
function otaAnswers(...answers: unknown[]): () => unknown {
    let i = 0;
    return () => {
        const answer = answers[Math.min(i, answers.length - 1)];
        i += 1;
        if (answer instanceof Error) throw answer;
        return answer;
    };
}

function chooseFile(name: string, bytes: number): void {
    const input = byId('fw-file-input', HTMLInputElement);
    const file = new File([new Uint8Array(bytes)], name);
    Object.defineProperty(input, 'files', { value: [file], configurable: true });
    input.dispatchEvent(new Event('change'));
}

/** The file is read outside the fake clock: wait until its bytes went to the core. */
async function fileSent(): Promise<void> {
    await vi.waitFor(() => {
        expect(commandsCalled()).toContain('rtu_ota_from_file');
    });
}

function typeUrl(url: string): void {
    const input = byId('fw-url-input', HTMLInputElement);
    input.value = url;
    input.dispatchEvent(new Event('input'));
}

function buttonsDisabled(): [boolean, boolean] {
    return [
        byId('btn-ota-file', HTMLButtonElement).disabled,
        byId('btn-ota-url', HTMLButtonElement).disabled,
    ];
}

async function openBt(rpc: (method: string, params: unknown) => unknown): Promise<void> {
    bridgeState.answers = {
        bt_connect: null,
        bt_disconnect: null,
        bt_rpc: (args: Record<string, unknown>) =>
            args.method === 'login' ? { error: '' } : rpc(String(args.method), args.params),
    };
    await session.openBt('AA:BB:CC:DD:EE:FF', 'pw');
}

beforeEach(() => {
    vi.useFakeTimers();
    resetBridge();
    hooks = {
        updateHeader: vi.fn(),
        showError: vi.fn(),
        connectionLost: vi.fn(),
        openSection: vi.fn(),
        setDeviceCard: vi.fn(),
        refreshPage: vi.fn(),
    };
    installFrameHooks(hooks as unknown as FrameHooks);
});

afterEach(async () => {
    unmount?.();
    unmount = null;
    installFrameHooks(null);
    await session.close();
    vi.useRealTimers();
    document.body.replaceChildren();
});

describe('Firmware page in an offline session', () => {
    it('shows only the notice and sends nothing', async () => {
        session.openOffline();
        await mountPage();
        expect(document.body.textContent).toContain(
            'Esta funcionalidad solo está disponible en modos conectados.',
        );
        expect(document.getElementById('ota-progress-card')).toBeNull();
        expect(document.getElementById('btn-ota-url')).toBeNull();
        await vi.advanceTimersByTimeAsync(10000);
        expect(commandsCalled()).toEqual([]);
    });
});

describe('Firmware page in a TCP/IP session', () => {
    async function openTcp(extra: Record<string, unknown> = {}): Promise<void> {
        bridgeState.answers = {
            rtu_auth: 'tok',
            rtu_get_status: { version: 5000 },
            rtu_get_ota_status: idle,
            ...extra,
        };
        await session.openTcp('10.0.0.2', 'pw');
    }

    it.each([
        { version: 5000, shown: false },
        { version: 4999, shown: true },
    ])('offers the packaged image to a device on $version: $shown', async ({ version, shown }) => {
        await openTcp({ rtu_get_status: { version } });
        await mountPage();
        expect(byId('btn-fw-latest').hidden).toBe(!shown);
        expect(text('ota-progress-inner')).toBe('No hay actualización en curso.');
        expect(buttonsDisabled()).toEqual([true, true]);
    });

    it('sends a chosen file, follows the device while it downloads, and reports it sent', async () => {
        let finishDelivery: () => void = () => undefined;
        await openTcp({
            rtu_get_ota_status: otaAnswers(idle, idle, {
                active: true,
                written: 1024,
                total: 4096,
            }),
            rtu_ota_from_file: () =>
                new Promise<null>((resolve) => {
                    finishDelivery = () => {
                        resolve(null);
                    };
                }),
        });
        await mountPage();
        chooseFile('nodeq-5000.bin', 4096);
        expect(byId('fw-file-name', HTMLInputElement).value).toBe('nodeq-5000.bin');
        expect(buttonsDisabled()).toEqual([false, true]);
        byId('btn-ota-file').click();
        expect(text('ota-prog-label')).toBe('Iniciando transferencia…');
        expect(buttonsDisabled()).toEqual([true, true]);
        await fileSent();
        typeUrl('http://servidor/x.bin');
        expect(buttonsDisabled()).toEqual([true, true]);
        await vi.advanceTimersByTimeAsync(4000);
        expect(text('ota-prog-label')).toBe('1 KB de 4 KB');
        expect(text('ota-prog-pct')).toBe('25%');
        expect(byId('ota-prog-bar').style.width).toBe('25%');
        const call = bridgeState.calls.find((c) => c.command === 'rtu_ota_from_file');
        expect(call?.args.fileName).toBe('nodeq-5000.bin');
        expect((call?.args.fileBytes as number[]).length).toBe(4096);

        finishDelivery();
        await vi.advanceTimersByTimeAsync(0);
        expect(text('ota-prog-label')).toBe('Archivo enviado al dispositivo');
        expect(text('ota-prog-pct')).toBe('');
        expect(byId('ota-prog-bar').style.width).toBe('100%');
        expect(text('ota-prog-status')).toBe(
            'El dispositivo está grabando el firmware y se reiniciará automáticamente.',
        );
        expect(buttonsDisabled()).toEqual([false, false]);
        const polls = commandsCalled().filter((c) => c === 'rtu_get_ota_status').length;
        await vi.advanceTimersByTimeAsync(10000);
        expect(commandsCalled().filter((c) => c === 'rtu_get_ota_status').length).toBe(polls);
    });

    it('takes ETH.BIN as a bridge image: progress from the core events, no polling', async () => {
        let finishDelivery: () => void = () => undefined;
        await openTcp({
            rtu_ota_from_file: () =>
                new Promise<null>((resolve) => {
                    finishDelivery = () => {
                        resolve(null);
                    };
                }),
        });
        await mountPage();
        chooseFile('ETH.BIN', 10000);
        byId('btn-ota-file').click();
        await fileSent();
        emitEvent('ota-progress', { sent: 4096, total: 10000 });
        expect(text('ota-prog-pct')).toBe('41%');
        expect(text('ota-prog-label')).toBe('4 KB de 10 KB');
        await vi.advanceTimersByTimeAsync(10000);
        const pollsBefore = commandsCalled().filter((c) => c === 'rtu_get_ota_status').length;
        expect(pollsBefore).toBe(1); // the one at mount
        finishDelivery();
        await vi.advanceTimersByTimeAsync(0);
        expect(text('ota-prog-label')).toBe('Archivo enviado al módulo bridge');
        expect(text('ota-prog-status')).toBe(
            'El bridge está grabando el firmware y se reiniciará automáticamente.',
        );
        expect(bridgeState.listeners.get('ota-progress')?.size ?? 0).toBe(0);
    });

    it.each([
        { name: 'vacio.bin', bytes: 0, message: EMPTY_IMAGE },
        { name: 'enorme.bin', bytes: MAX_IMAGE_BYTES + 1, message: IMAGE_TOO_LARGE },
    ])('refuses $name before anything is sent', async ({ name, bytes, message }) => {
        await openTcp();
        await mountPage();
        chooseFile(name, bytes);
        byId('btn-ota-file').click();
        await vi.advanceTimersByTimeAsync(0);
        expect(text('ota-file-status')).toBe(message);
        expect(text('ota-progress-inner')).toBe('No hay actualización en curso.');
        expect(commandsCalled()).not.toContain('rtu_ota_from_file');
        expect(buttonsDisabled()).toEqual([false, true]);
    });

    it('sends the packaged image as rtu.bin; a failed delivery resets the view', async () => {
        await openTcp({
            rtu_get_status: { version: 4900 },
            rtu_read_build_bin: [1, 2, 3],
            rtu_ota_from_file: new Error('Timeout: el equipo no descargó el firmware en 6 minutos'),
        });
        await mountPage();
        byId('btn-fw-latest').click();
        expect(byId('fw-file-name', HTMLInputElement).value).toBe(
            'Última versión empaquetada con la app',
        );
        byId('btn-ota-file').click();
        await vi.advanceTimersByTimeAsync(0);
        const call = bridgeState.calls.find((c) => c.command === 'rtu_ota_from_file');
        expect(call?.args).toMatchObject({ fileName: 'rtu.bin', fileBytes: [1, 2, 3] });
        expect(text('ota-progress-inner')).toBe('No hay actualización en curso.');
        expect(text('ota-file-status')).toBe(
            'Timeout: el equipo no descargó el firmware en 6 minutos',
        );
        expect(byId('ota-file-status').classList.contains('err')).toBe(true);
        expect(buttonsDisabled()).toEqual([false, true]);
    });

    it('sends an eth.bin URL to the bridge after confirmation and hands over to the frame', async () => {
        await openTcp({ rtu_ota_from_url: new Error('error sending request for url') });
        await mountPage();
        typeUrl('  http://10.0.0.9/fw/Eth.bin ');
        byId('btn-ota-url').click();
        await vi.advanceTimersByTimeAsync(0);
        expect(document.querySelector('#eth-confirm .modal-title')?.textContent).toBe(
            'Actualizar módulo de red',
        );
        byId('eth-confirm-continue').click();
        await vi.advanceTimersByTimeAsync(0);
        expect(document.getElementById('eth-confirm')).toBeNull();
        expect(bridgeState.calls.find((c) => c.command === 'rtu_ota_from_url')?.args.url).toBe(
            'http://10.0.0.9/fw/Eth.bin',
        );
        expect(text('ota-prog-label')).toBe('URL enviada al módulo bridge');
        expect(text('ota-prog-status')).toBe(
            'El equipo se desconectó porque el módulo de red se está actualizando.',
        );
        expect(hooks.connectionLost).toHaveBeenCalledTimes(1);
        expect(buttonsDisabled()).toEqual([true, true]);
    });

    it('"Cancelar" in the bridge confirmation sends nothing', async () => {
        await openTcp();
        await mountPage();
        typeUrl('http://10.0.0.9/eth.bin');
        byId('btn-ota-url').click();
        await vi.advanceTimersByTimeAsync(0);
        byId('eth-confirm-cancel').click();
        await vi.advanceTimersByTimeAsync(0);
        expect(commandsCalled()).not.toContain('rtu_ota_from_url');
        expect(text('ota-progress-inner')).toBe('No hay actualización en curso.');
        expect(buttonsDisabled()).toEqual([true, false]);
    });

    it.each(['ftp://servidor/fw.bin', 'servidor/fw.bin', 'file:///tmp/fw.bin'])(
        'refuses %s in the page',
        async (url) => {
            await openTcp();
            await mountPage();
            typeUrl(url);
            byId('btn-ota-url').click();
            await vi.advanceTimersByTimeAsync(0);
            expect(text('ota-url-status')).toBe(URL_NOT_HTTP);
            expect(commandsCalled()).not.toContain('rtu_ota_from_url');
        },
    );

    it('picks up an update already running when the page opens', async () => {
        await openTcp({
            rtu_get_ota_status: otaAnswers(
                { active: true, written: 300 * 1024, total: 600 * 1024 },
                { active: true, written: 600 * 1024, total: 600 * 1024 },
                idle,
            ),
        });
        await mountPage();
        expect(text('ota-prog-label')).toBe('300 KB de 600 KB');
        expect(text('ota-prog-pct')).toBe('50%');
        expect(buttonsDisabled()).toEqual([true, true]);
        await vi.advanceTimersByTimeAsync(4000);
        expect(text('ota-prog-label')).toBe('Transferencia completa');
        expect(text('ota-prog-pct')).toBe('100%');
        expect(text('ota-prog-status')).toBe(
            'Firmware actualizado. El dispositivo se reiniciará automáticamente.',
        );
        expect(buttonsDisabled()).toEqual([true, true]); // no source, no URL
    });

    it('stops polling when the page goes away', async () => {
        await openTcp({ rtu_get_ota_status: { active: true, written: 1, total: 10 } });
        await mountPage();
        unmount?.();
        unmount = null;
        const polls = commandsCalled().length;
        await vi.advanceTimersByTimeAsync(20000);
        expect(commandsCalled().length).toBe(polls);
    });
});

describe('Firmware page in a Bluetooth session', () => {
    it('has only the URL card; an eth.bin URL is confirmed, then followed by polling', async () => {
        const ota = otaAnswers(idle, { active: true, written: 10240, total: 102400 }, idle);
        await openBt((method) => (method === 'getOtaStatus' ? ota() : {}));
        await mountPage();
        expect(document.getElementById('btn-ota-file')).toBeNull();
        expect(document.getElementById('btn-ota-url')).not.toBeNull();
        typeUrl('http://10.0.0.9/eth.bin');
        byId('fw-url-input', HTMLInputElement).dispatchEvent(
            new KeyboardEvent('keydown', { key: 'Enter' }),
        );
        await vi.advanceTimersByTimeAsync(0);
        byId('eth-confirm-continue').click();
        await vi.advanceTimersByTimeAsync(0);
        const start = bridgeState.calls.find(
            (c) => c.command === 'bt_rpc' && c.args.method === 'startOta',
        );
        expect(start?.args.params).toEqual({ url: 'http://10.0.0.9/eth.bin' });
        expect(text('ota-prog-label')).toBe('Esperando inicio de descarga…');
        await vi.advanceTimersByTimeAsync(2000);
        expect(text('ota-prog-label')).toBe('10 KB de 100 KB');
        expect(text('ota-prog-pct')).toBe('10%');
        expect(hooks.connectionLost).not.toHaveBeenCalled();
        await vi.advanceTimersByTimeAsync(2000);
        expect(text('ota-prog-status')).toBe(
            'Descarga completa. El dispositivo se reiniciará automáticamente.',
        );
        expect(byId('btn-ota-url', HTMLButtonElement).disabled).toBe(false);
    });

    it('ends a URL update whose device never learns the size with the "no pudo iniciar" text', async () => {
        const ota = otaAnswers(idle, { active: true, written: 0, total: 0 }, idle);
        await openBt((method) => (method === 'getOtaStatus' ? ota() : {}));
        await mountPage();
        typeUrl('http://10.0.0.9/fw.bin');
        byId('btn-ota-url').click();
        await vi.advanceTimersByTimeAsync(2000);
        expect(text('ota-prog-label')).toBe('0 KB…');
        expect(text('ota-prog-pct')).toBe('');
        await vi.advanceTimersByTimeAsync(2000);
        expect(text('ota-prog-status')).toBe(OTA_NOT_STARTED);
        expect(byId('ota-prog-status').classList.contains('err')).toBe(true);
        expect(byId('btn-ota-url', HTMLButtonElement).disabled).toBe(false);
    });
});
