import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { session } from '../session';
import { NOT_BACK, RETURN_LIMIT_MS, RETURN_POLL_MS } from '../pages/firmware/deviceReturn';
import { OTA_STATUS_POLL_MS, openVersionDialog } from './firmwareDialogs';
import type { Modal } from './modal';
import { bridgeState, commandsCalled, resetBridge } from './testing/fakeBridge';

vi.mock('../bridge', async () => (await import('./testing/fakeBridge')).fakeBridgeModule);

const DONE = 'El dispositivo está grabando el firmware y se reiniciará automáticamente.';

let modal: Modal | null = null;
/** Ends the core's delivery of the image: with null it succeeds, with an Error it fails. */
let finishDelivery: (failure: Error | null) => void = () => undefined;

function part(selector: string): HTMLElement {
    const node = document.querySelector<HTMLElement>(`#versionMismatchModal ${selector}`);
    if (node === null) throw new Error(`no ${selector} in the version dialog`);
    return node;
}

function buttons(): { text: string; disabled: boolean }[] {
    return [...document.querySelectorAll<HTMLButtonElement>('#versionMismatchModal button')].map(
        (b) => ({ text: b.textContent, disabled: b.disabled }),
    );
}

function progress(): { hidden: boolean; label: string; percent: string; width: string } {
    return {
        hidden: part('.ota-progress').hidden,
        label: part('.ota-label').textContent,
        percent: part('.ota-percent').textContent,
        width: part('.progress-fill').style.width,
    };
}

function otaPolls(): number {
    return commandsCalled().filter((c) => c === 'rtu_get_ota_status').length;
}

/**
 * Opens a TCP/IP session whose getOtaStatus gives `answers` in turn (an Error fails that
 * poll; the last answer repeats), and presses "Actualizar ahora" in the version dialog.
 */
async function updateNow(answers: unknown[]): Promise<void> {
    let i = 0;
    bridgeState.answers = {
        rtu_auth: 'tok',
        rtu_read_build_bin: [1, 2, 3, 4],
        rtu_get_ota_status: () => {
            const answer = answers[Math.min(i, answers.length - 1)];
            i += 1;
            if (answer instanceof Error) throw answer;
            return answer;
        },
        rtu_ota_from_file: () =>
            new Promise((resolve, reject) => {
                finishDelivery = (failure) => {
                    if (failure === null) resolve(null);
                    else reject(failure);
                };
            }),
    };
    await session.openTcp('10.0.0.7', 'pw');
    modal = openVersionDialog(4900, { openFirmwarePage: vi.fn() });
    const now = [...document.querySelectorAll<HTMLButtonElement>('#versionMismatchModal button')];
    now.find((b) => b.textContent === 'Actualizar ahora')?.click();
    await vi.advanceTimersByTimeAsync(0);
}

beforeEach(() => {
    vi.useFakeTimers();
    resetBridge();
});

afterEach(async () => {
    modal?.close();
    modal = null;
    await session.close();
    vi.useRealTimers();
    document.body.replaceChildren();
});

describe('version dialog: "Actualizar ahora" in a TCP/IP session', () => {
    it('shows the device’s progress every second while the core serves the packaged image', async () => {
        await updateNow([
            { active: false, written: 0, total: 0 },
            { active: true, written: 0, total: 0 },
            { active: true, written: 51200, total: 204800 },
            { active: true, written: 153600, total: 204800 },
        ]);
        expect(commandsCalled()).toContain('rtu_ota_from_file');
        const sent = bridgeState.calls.find((c) => c.command === 'rtu_ota_from_file');
        expect(sent?.args).toMatchObject({ fileBytes: [1, 2, 3, 4], fileName: 'rtu.bin' });
        expect(part('.modal-status').textContent).toBe('Transfiriendo firmware al dispositivo…');
        expect(progress()).toMatchObject({ hidden: false, label: 'Iniciando transferencia…' });
        expect(buttons().every((b) => b.disabled)).toBe(true);

        await vi.advanceTimersByTimeAsync(OTA_STATUS_POLL_MS - 1);
        expect(otaPolls()).toBe(0);
        await vi.advanceTimersByTimeAsync(1);
        expect(otaPolls()).toBe(1);
        // Not started yet, then started with no size: nothing to show.
        await vi.advanceTimersByTimeAsync(OTA_STATUS_POLL_MS);
        expect(progress().label).toBe('Iniciando transferencia…');
        await vi.advanceTimersByTimeAsync(OTA_STATUS_POLL_MS);
        expect(progress()).toMatchObject({
            label: '50 KB de 200 KB',
            percent: '25%',
            width: '25%',
        });
        await vi.advanceTimersByTimeAsync(OTA_STATUS_POLL_MS);
        expect(progress()).toMatchObject({ label: '150 KB de 200 KB', percent: '75%' });

        finishDelivery(null);
        await vi.advanceTimersByTimeAsync(0);
        expect(progress()).toMatchObject({
            label: 'Archivo enviado al dispositivo',
            percent: '100%',
            width: '100%',
        });
        expect(part('.modal-status').textContent).toBe(DONE);
        expect(buttons()).toEqual([
            { text: 'Cerrar', disabled: false },
            { text: 'Actualizar ahora', disabled: true },
        ]);
        // The poll ended with the delivery.
        const polls = otaPolls();
        await vi.advanceTimersByTimeAsync(10 * OTA_STATUS_POLL_MS);
        expect(otaPolls()).toBe(polls);
        expect(progress().label).toBe('Archivo enviado al dispositivo');
    });

    it('ignores failed polls and keeps showing the progress', async () => {
        await updateNow([
            { active: true, written: 10240, total: 102400 },
            new Error('timed out'),
            new Error('timed out'),
            { active: true, written: 81920, total: 102400 },
        ]);
        await vi.advanceTimersByTimeAsync(OTA_STATUS_POLL_MS);
        expect(progress()).toMatchObject({ label: '10 KB de 100 KB', percent: '10%' });
        await vi.advanceTimersByTimeAsync(2 * OTA_STATUS_POLL_MS);
        expect(progress()).toMatchObject({ label: '10 KB de 100 KB', percent: '10%' });
        expect(part('.modal-status').textContent).toBe('Transfiriendo firmware al dispositivo…');
        await vi.advanceTimersByTimeAsync(OTA_STATUS_POLL_MS);
        expect(progress()).toMatchObject({ label: '80 KB de 100 KB', percent: '80%' });
        finishDelivery(null);
        await vi.advanceTimersByTimeAsync(0);
        expect(part('.modal-status').textContent).toBe(DONE);
    });

    it('a delivery that fails hides the progress, shows why and offers the update again', async () => {
        await updateNow([{ active: true, written: 20480, total: 102400 }]);
        await vi.advanceTimersByTimeAsync(OTA_STATUS_POLL_MS);
        expect(progress().percent).toBe('20%');
        finishDelivery(new Error('El dispositivo no descargó el firmware'));
        await vi.advanceTimersByTimeAsync(0);
        expect(progress().hidden).toBe(true);
        expect(part('.modal-status').textContent).toBe('El dispositivo no descargó el firmware');
        expect(buttons()).toEqual([
            { text: 'Conectar y actualizar más tarde', disabled: false },
            { text: 'Actualizar ahora', disabled: false },
        ]);
        const polls = otaPolls();
        await vi.advanceTimersByTimeAsync(10 * OTA_STATUS_POLL_MS);
        expect(otaPolls()).toBe(polls);
        expect(progress().hidden).toBe(true);
        expect(session.restartExpected).toBe(false);
    });
});

describe('version dialog: the device restarts after the delivery', () => {
    /** The device behind the session: answering or not, and the version it runs. */
    const device = { up: true, version: 4900, uptime: 500, logins: 0 };

    async function delivered(): Promise<void> {
        Object.assign(device, { up: true, version: 4900, uptime: 500, logins: 0 });
        await updateNow([{ active: true, written: 0, total: 0 }]);
        bridgeState.answers.rtu_get_status = () => {
            if (!device.up) throw new Error('operation timed out');
            return { model: 4, version: device.version, uptime: device.uptime };
        };
        bridgeState.answers.rtu_auth = () => {
            if (!device.up) throw new Error('operation timed out');
            device.logins += 1;
            return 'tok2';
        };
        finishDelivery(null);
        await vi.advanceTimersByTimeAsync(0);
        expect(part('.modal-status').textContent).toBe(DONE);
        expect(session.restartExpected).toBe(true);
    }

    /** The device installs (silent for a few polls) and comes back running `version`. */
    async function restartsWith(version: number): Promise<void> {
        device.up = false;
        await vi.advanceTimersByTimeAsync(3 * RETURN_POLL_MS);
        Object.assign(device, { up: true, version, uptime: 3 });
        await vi.advanceTimersByTimeAsync(RETURN_POLL_MS);
    }

    it.each([
        [5000, 'Firmware actualizado: v4.9.00 → v5.0.00', 'ok', 'Equipo reiniciado'],
        [
            4900,
            'El equipo volvió con la misma versión (v4.9.00): la actualización no se instaló.',
            'err',
            'Actualización no instalada',
        ],
    ])('comes back with version %i: "%s"', async (version, text, tone, label) => {
        await delivered();
        await restartsWith(version);
        expect(device.logins).toBe(1);
        expect(part('.modal-status').textContent).toBe(text);
        expect(part('.modal-status').classList.contains(tone)).toBe(true);
        expect(progress()).toMatchObject({ hidden: false, label, percent: '100%' });
        expect(session.restartExpected).toBe(false);
        expect(session.kind).toBe('tcp');
    });

    it('says so when the device never comes back within the limit', async () => {
        await delivered();
        device.up = false;
        await vi.advanceTimersByTimeAsync(RETURN_LIMIT_MS - RETURN_POLL_MS);
        expect(part('.modal-status').textContent).toBe(DONE);
        await vi.advanceTimersByTimeAsync(2 * RETURN_POLL_MS);
        expect(part('.modal-status').textContent).toBe(NOT_BACK);
        expect(session.restartExpected).toBe(false);
    });

    it('keeps waiting after the dialog is closed and tells the outcome in a toast', async () => {
        await delivered();
        [...document.querySelectorAll<HTMLButtonElement>('#versionMismatchModal button')]
            .find((b) => b.textContent === 'Cerrar')
            ?.click();
        expect(document.getElementById('versionMismatchModal')).toBeNull();
        await restartsWith(5000);
        expect(document.getElementById('toast')?.textContent).toBe(
            'Firmware actualizado: v4.9.00 → v5.0.00',
        );
        expect(session.restartExpected).toBe(false);
    });

    it('ends quietly when the user disconnects while the device restarts', async () => {
        await delivered();
        device.up = false;
        await vi.advanceTimersByTimeAsync(RETURN_POLL_MS);
        await session.close();
        device.up = true;
        await vi.advanceTimersByTimeAsync(2 * RETURN_POLL_MS);
        expect(device.logins).toBe(0);
        expect(part('.modal-status').textContent).toBe(DONE);
    });
});
