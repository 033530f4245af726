import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { session } from '../../session';
import { installFrameHooks, type FrameHooks } from '../../shell/hooks';
import {
    bridgeState,
    commandsCalled,
    emitEvent,
    resetBridge,
} from '../../shell/testing/fakeBridge';
import { NOT_BACK, RESTARTING_LABEL, RETURN_LIMIT_MS } from './deviceReturn';
import {
    BRIDGE_BACK,
    EMPTY_IMAGE,
    IMAGE_TOO_LARGE,
    MAX_IMAGE_BYTES,
    URL_NOT_HTTP,
    lowBatteryText,
    mount,
} from './index';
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

/**
 * A device that restarts: its status answers `before` until `silentAfter` readings, then it
 * is silent (every call fails) for `silentFor` ms, then it takes logins again and answers
 * `after`. `logins` counts the logins after the first.
 */
function restartingDevice(options: {
    before: Record<string, unknown>;
    after: Record<string, unknown>;
    silentAfter: number;
    silentFor: number;
}) {
    let readings = 0;
    let silentSince: number | null = null;
    const device = { logins: 0 };
    const back = (): boolean =>
        silentSince !== null && Date.now() - silentSince >= options.silentFor;
    const gone = (): boolean => silentSince !== null && !back();
    return {
        device,
        answers: {
            rtu_get_status: () => {
                if (silentSince === null && readings >= options.silentAfter)
                    silentSince = Date.now();
                readings += 1;
                if (gone()) throw new Error('connection refused');
                if (back()) return options.after;
                return options.before;
            },
            rtu_auth: () => {
                if (gone()) throw new Error('Conexión rechazada por 10.0.0.2.');
                if (silentSince !== null) device.logins += 1;
                return 'tok';
            },
        },
    };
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
        restore_point_write: 'rp1',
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
            rtu_get_config: {},
            restore_point_write: 'rp1',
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
        let report: unknown = idle;
        await openTcp({
            rtu_get_ota_status: () => report,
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
        await vi.advanceTimersByTimeAsync(2000);
        report = { active: true, written: 1024, total: 4096 };
        await vi.advanceTimersByTimeAsync(2000);
        expect(text('ota-prog-label')).toBe('1 KB de 4 KB');
        expect(text('ota-prog-pct')).toBe('25%');
        expect(byId('ota-prog-bar').style.width).toBe('25%');
        const call = bridgeState.calls.find((c) => c.command === 'rtu_ota_from_file');
        expect(call?.args.fileName).toBe('nodeq-5000.bin');
        expect((call?.args.fileBytes as number[]).length).toBe(4096);

        // The core wrote it all; the device still takes it in, at its own pace.
        finishDelivery();
        await vi.advanceTimersByTimeAsync(0);
        expect(text('ota-prog-label')).toBe('Archivo enviado al dispositivo');
        expect(text('ota-prog-status')).toBe(
            'El dispositivo está grabando el firmware y se reiniciará automáticamente.',
        );
        report = { active: true, written: 3072, total: 4096 };
        await vi.advanceTimersByTimeAsync(1000);
        expect(text('ota-prog-label')).toBe('3 KB de 4 KB');
        expect(buttonsDisabled()).toEqual([true, true]);
        report = { active: false, written: 4096, total: 4096 };
        await vi.advanceTimersByTimeAsync(2000);
        expect(text('ota-prog-label')).toBe(RESTARTING_LABEL);
        expect(text('ota-prog-pct')).toBe('100%');
        expect(byId('ota-prog-bar').style.width).toBe('100%');
        expect(buttonsDisabled()).toEqual([true, true]);
        expect(session.restartExpected).toBe(true);
        const polls = commandsCalled().filter((c) => c === 'rtu_get_ota_status').length;
        await vi.advanceTimersByTimeAsync(10000);
        expect(commandsCalled().filter((c) => c === 'rtu_get_ota_status').length).toBe(polls);
    });

    it.each([
        {
            what: 'the new version',
            after: 5012,
            shown: 'Firmware actualizado: v4.9.00 → v5.0.12',
            bad: false,
        },
        {
            what: 'the same version',
            after: 4900,
            shown: 'El equipo volvió con la misma versión (v4.9.00): la actualización no se instaló.',
            bad: true,
        },
    ])(
        'after a delivered file the device restarts, the page logs in again and shows $what',
        async ({ after, shown, bad }) => {
            const device = restartingDevice({
                before: { version: 4900, uptime: 100 },
                after: { version: after, uptime: 3, model: 1 },
                silentAfter: 3,
                silentFor: 31000,
            });
            await openTcp({ ...device.answers, rtu_ota_from_file: null });
            await mountPage();
            expect(text('fw-device-version')).toBe('v4.9.00');
            expect(text('fw-packaged-version')).toBe('v5.0.00');
            chooseFile('nodeq.bin', 4096);
            byId('btn-ota-file').click();
            await fileSent();
            await vi.advanceTimersByTimeAsync(1000);
            expect(text('ota-prog-label')).toBe(RESTARTING_LABEL);
            // Silent for 31 s: the frame is not told the device is lost.
            await vi.advanceTimersByTimeAsync(30000);
            expect(hooks.connectionLost).not.toHaveBeenCalled();
            expect(text('ota-prog-label')).toBe(RESTARTING_LABEL);
            await vi.advanceTimersByTimeAsync(4000);
            expect(text('ota-prog-status')).toBe(shown);
            expect(byId('ota-prog-status').classList.contains(bad ? 'err' : 'ok')).toBe(true);
            expect(device.device.logins).toBe(1);
            expect(session.record).toMatchObject({ kind: 'tcp', host: '10.0.0.2', token: 'tok' });
            expect(session.restartExpected).toBe(false);
            expect(hooks.setDeviceCard).toHaveBeenCalledWith(
                expect.any(String),
                `Firmware v${String(Math.floor(after / 1000))}.${String(Math.floor((after % 1000) / 100))}.${String(after % 100).padStart(2, '0')}`,
            );
            expect(text('fw-device-version')).toBe(
                `v${String(Math.floor(after / 1000))}.${String(Math.floor((after % 1000) / 100))}.${String(after % 100).padStart(2, '0')}`,
            );
            expect(hooks.connectionLost).not.toHaveBeenCalled();
            expect(buttonsDisabled()).toEqual([false, true]);
        },
    );

    it('a device that does not come back within the real 2 minutes hands over as lost, with its own text', async () => {
        const device = restartingDevice({
            before: { version: 4900, uptime: 100 },
            after: { version: 5000, uptime: 1 },
            silentAfter: 3,
            silentFor: 10 * 60000,
        });
        await openTcp({ ...device.answers, rtu_ota_from_file: null });
        await mountPage();
        chooseFile('nodeq.bin', 4096);
        byId('btn-ota-file').click();
        await fileSent();
        await vi.advanceTimersByTimeAsync(RETURN_LIMIT_MS - 2000);
        expect(hooks.connectionLost).not.toHaveBeenCalled();
        await vi.advanceTimersByTimeAsync(4000);
        expect(hooks.connectionLost).toHaveBeenCalledTimes(1);
        expect(hooks.connectionLost).toHaveBeenCalledWith(NOT_BACK);
        expect(session.restartExpected).toBe(false);
    });

    it.each([
        { answer: false, sent: false },
        { answer: true, sent: true },
    ])(
        'a low battery without power asks first; "Continuar" $answer → sent $sent',
        async ({ answer, sent }) => {
            await openTcp({
                rtu_get_status: { version: 4900, battery: { percentage: 22, status: 2 } },
                rtu_ota_from_url: null,
            });
            await mountPage();
            typeUrl('http://10.0.0.9/fw.bin');
            byId('btn-ota-url').click();
            await vi.advanceTimersByTimeAsync(0);
            const dialog = document.querySelector('.confirm-dialog');
            expect(dialog?.textContent).toContain(lowBatteryText(22));
            expect(lowBatteryText(22)).toBe(
                'Batería baja (22 %). Una actualización interrumpida puede dejar el equipo inutilizable. ¿Continuar?',
            );
            const labels = [...(dialog?.querySelectorAll('button') ?? [])].map(
                (b) => b.textContent,
            );
            expect(labels).toContain('Cancelar');
            [...(dialog?.querySelectorAll('button') ?? [])]
                .find((b) => b.textContent === (answer ? 'Continuar' : 'Cancelar'))
                ?.click();
            await vi.advanceTimersByTimeAsync(0);
            expect(commandsCalled().includes('rtu_ota_from_url')).toBe(sent);
            if (!sent) {
                expect(text('ota-progress-inner')).toBe('No hay actualización en curso.');
                expect(buttonsDisabled()).toEqual([true, false]);
                expect(session.restartExpected).toBe(false);
            }
        },
    );

    it('keeps the whole configuration as a restore point before anything is sent, and says where', async () => {
        await openTcp({ rtu_get_status: { version: 4900 }, rtu_ota_from_url: null });
        await mountPage();
        expect(byId('fw-restore-point').hidden).toBe(true);
        typeUrl('http://10.0.0.9/fw.bin');
        byId('btn-ota-url').click();
        await vi.advanceTimersByTimeAsync(0);
        const commands = commandsCalled();
        const write = commands.indexOf('restore_point_write');
        expect(write).toBeGreaterThan(commands.indexOf('rtu_get_config'));
        expect(write).toBeLessThan(commands.indexOf('rtu_ota_from_url'));
        const call = bridgeState.calls.find((c) => c.command === 'restore_point_write');
        expect(call?.args).toMatchObject({
            identity: 'tcp:10.0.0.2',
            reason: 'firmware',
            firmware: 4900,
        });
        expect(byId('fw-restore-point').hidden).toBe(false);
        expect(text('fw-restore-point')).toMatch(
            /^Configuración guardada antes de actualizar en Mantenimiento › Puntos de restauración \(.+, antes de actualizar firmware\)$/,
        );
    });

    it.each([
        { answer: false, sent: false },
        { answer: true, sent: true },
    ])(
        'a restore point that cannot be stored asks first: $answer → sent $sent',
        async ({ answer, sent }) => {
            await openTcp({
                restore_point_write: new Error('disco lleno'),
                rtu_ota_from_url: null,
            });
            await mountPage();
            typeUrl('http://10.0.0.9/fw.bin');
            byId('btn-ota-url').click();
            await vi.advanceTimersByTimeAsync(0);
            const dialog = document.querySelector('.confirm-dialog');
            expect(dialog?.textContent).toContain(
                'No se pudo guardar la configuración antes de actualizar: disco lleno. ¿Actualizar de todos modos?',
            );
            [...(dialog?.querySelectorAll('button') ?? [])]
                .find((b) => b.textContent === (answer ? 'Continuar' : 'Cancelar'))
                ?.click();
            await vi.advanceTimersByTimeAsync(0);
            expect(commandsCalled().includes('rtu_ota_from_url')).toBe(sent);
        },
    );

    it.each([
        { what: 'charging at 10 %', battery: { percentage: 10, status: 0 } },
        { what: 'at 30 % without power', battery: { percentage: 30, status: 2 } },
    ])('a battery $what does not ask', async ({ battery }) => {
        await openTcp({ rtu_get_status: { version: 4900, battery }, rtu_ota_from_url: null });
        await mountPage();
        typeUrl('http://10.0.0.9/fw.bin');
        byId('btn-ota-url').click();
        await vi.advanceTimersByTimeAsync(0);
        expect(document.querySelector('.confirm-dialog')).toBeNull();
        expect(commandsCalled()).toContain('rtu_ota_from_url');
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

    it('sends an eth.bin URL to the bridge after confirmation and waits for the device to come back', async () => {
        const device = restartingDevice({
            before: { version: 5000, uptime: 100 },
            after: { version: 5000, uptime: 120 },
            silentAfter: 3,
            silentFor: 8000,
        });
        await openTcp({
            ...device.answers,
            rtu_ota_from_url: new Error('error sending request for url'),
        });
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
        expect(buttonsDisabled()).toEqual([true, true]);
        await vi.advanceTimersByTimeAsync(14000);
        expect(text('ota-prog-status')).toBe(BRIDGE_BACK);
        expect(device.device.logins).toBe(1);
        expect(hooks.connectionLost).not.toHaveBeenCalled();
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
        expect(text('ota-prog-label')).toBe(RESTARTING_LABEL);
        expect(text('ota-prog-pct')).toBe('100%');
        expect(text('ota-prog-status')).toBe(
            'Firmware actualizado. El dispositivo se reiniciará automáticamente.',
        );
        expect(buttonsDisabled()).toEqual([true, true]); // no source, no URL
    });

    it('a URL download over within one poll interval is followed to the restart', async () => {
        await openTcp({
            rtu_ota_from_url: null,
            rtu_get_ota_status: otaAnswers(idle, { active: false, written: 4096, total: 4096 }),
        });
        await mountPage();
        typeUrl('http://10.0.0.9/fw.bin');
        byId('btn-ota-url').click();
        await vi.advanceTimersByTimeAsync(2000);
        expect(text('ota-prog-status')).toBe(
            'Descarga completa. El dispositivo se reiniciará automáticamente.',
        );
        expect(text('ota-prog-label')).toBe(RESTARTING_LABEL);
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
        await vi.advanceTimersByTimeAsync(1000);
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
