/**
 * The two firmware dialogs of the connect flow: the legacy dialog (a device that
 * refuses the login but answers the Modbus version check) and the version dialog
 * (a device whose firmware is not the one this application is made for). The version
 * dialog's update, like the Firmware page's, ends when the device is back with its new
 * version read (or taken as gone after the time limit).
 */
import { listen } from '../bridge';
import { friendlyWithRaw } from '../session/errors';
import { session } from '../session';
import { TARGET_FIRMWARE_VERSION, versionText } from '../model/version';
import { asNumber, asObject } from '../model/json';
import { deviceCardTexts } from './deviceCard';
import { button, el } from './dom';
import { appConnectionLost, appRefreshPage, appSetDeviceCard, appUpdateHeader } from './hooks';
import { openModal, type Modal } from './modal';
import { statusLine, toast, type StatusSetter } from './ui';
import { hasUnsaved } from './unsaved';
import { NOT_BACK, returnText } from '../pages/firmware/deviceReturn';
import { awaitSessionDeviceReturn } from '../pages/firmware/sessionReturn';
import { pollOtaProgress } from '../pages/firmware/otaPoller';
import { kilobytes } from '../pages/firmware/otaStatus';

export const OTA_STATUS_POLL_MS = 1000;
export const PACKAGED_FIRMWARE_NAME = 'rtu.bin';

interface ProgressBlock {
    readonly root: HTMLElement;
    show(label: string): void;
    set(percent: number, label: string): void;
    hide(): void;
}

function progressBlock(initialLabel: string): ProgressBlock {
    const label = el('span', { className: 'ota-label', text: initialLabel });
    const percentText = el('span', { className: 'ota-percent', text: '0%' });
    const fill = el('div', { className: 'progress-fill' });
    const bar = el('div', { className: 'progress-bar', attrs: { role: 'progressbar' } }, fill);
    const root = el(
        'div',
        { className: 'ota-progress', hidden: true },
        el('div', { className: 'ota-progress-head' }, label, percentText),
        bar,
    );
    const set = (percent: number, text: string): void => {
        const value = Math.max(0, Math.min(100, Math.round(percent)));
        fill.style.width = `${String(value)}%`;
        percentText.textContent = `${String(value)}%`;
        bar.setAttribute('aria-valuenow', String(value));
        label.textContent = text;
    };
    return {
        root,
        show(text) {
            root.hidden = false;
            label.textContent = text;
        },
        set(percent, text) {
            root.hidden = false;
            set(percent, text);
        },
        hide() {
            root.hidden = true;
        },
    };
}

interface FirmwareDialogParts {
    modal: Modal;
    progress: ProgressBlock;
    status: StatusSetter;
}

function firmwareDialog(id: string, title: string, intro: (Node | string)[]): FirmwareDialogParts {
    const modal = openModal({ id, title, tone: 'warning', wide: true });
    const progress = progressBlock('Transfiriendo…');
    const statusNode = el('p', { className: 'modal-status' });
    modal.body.append(el('p', { className: 'modal-text' }, ...intro), progress.root, statusNode);
    return { modal, progress, status: statusLine(statusNode) };
}

/** Offers the legacy firmware update over Modbus TCP to a device at `host`. */
export function openLegacyFirmwareDialog(host: string, version: number): Modal {
    const { modal, progress, status } = firmwareDialog(
        'legacyFwModal',
        'Firmware antiguo detectado',
        [
            'El dispositivo al que se quiere conectar tiene una versión de firmware vieja (',
            el('strong', { text: versionText(version) }),
            '). Si quiere actualizar el firmware haga clic en Actualizar.',
        ],
    );
    const cancel = button('No actualizar', {}, () => {
        modal.close();
    });
    const update = button('Actualizar', { className: 'primary' });
    modal.actions.append(cancel, update);

    update.addEventListener('click', () => {
        cancel.disabled = true;
        update.disabled = true;
        status('Leyendo archivo de firmware…');
        const stop = listen('ota-progress', (payload) => {
            const event = asObject(payload);
            const sent = asNumber(event.sent) ?? 0;
            const total = asNumber(event.total) ?? 0;
            progress.set(
                total > 0 ? (sent / total) * 100 : 0,
                `${kilobytes(sent)} KB de ${kilobytes(total)} KB`,
            );
        });
        void (async () => {
            try {
                const image = await session.readBuildBin();
                status('Transfiriendo firmware al dispositivo…');
                await session.otaLegacy(host, image);
                progress.set(100, 'Transferencia completa');
                status(
                    'Descarga completada. El dispositivo se está reiniciando. Cuando termine reconectá normalmente.',
                    'ok',
                );
                cancel.textContent = 'Cerrar';
                cancel.disabled = false;
                cancel.focus();
            } catch (failure: unknown) {
                progress.hide();
                status(friendlyWithRaw(failure, 'phrases'), 'err');
                cancel.disabled = false;
                update.disabled = false;
            } finally {
                stop();
            }
        })();
    });
    modal.focus(update);
    return modal;
}

export interface VersionDialogOptions {
    /** Opens the Firmware tab (used outside local-network sessions). */
    openFirmwarePage: () => void;
}

/** Tells the user the device's firmware differs from the one this application is made for. */
export function openVersionDialog(deviceVersion: number, options: VersionDialogOptions): Modal {
    const { modal, progress, status } = firmwareDialog(
        'versionMismatchModal',
        'Versión de firmware distinta',
        [
            `El NodeQ al que nos estamos conectando tiene el firmware versión ${versionText(deviceVersion)}, pero esta aplicación está hecha para la versión ${versionText(TARGET_FIRMWARE_VERSION)}. Algunas funcionalidades podrían no funcionar correctamente.`,
        ],
    );
    const later = button('Conectar y actualizar más tarde', {}, () => {
        modal.close();
    });
    const now = button('Actualizar ahora', { className: 'primary' });
    modal.actions.append(later, now);

    now.addEventListener('click', () => {
        if (session.kind !== 'tcp') {
            modal.close();
            options.openFirmwarePage();
            return;
        }
        later.disabled = true;
        now.disabled = true;
        // From here to the device's return the frame's connection check and the pages'
        // lost-connection rules hold off: the device goes silent while it installs.
        const releaseHold = session.expectRestart();
        status('Leyendo archivo de firmware…');
        progress.show('Iniciando transferencia…');
        // The device's own report of the download, while the core serves the image; the
        // poller's outcome is not shown: the delivery's end decides what the dialog says.
        const poller = pollOtaProgress({
            intervalMs: OTA_STATUS_POLL_MS,
            read: () => session.getOtaStatus(),
            finishUnseen: false,
            sink: {
                show(record) {
                    if (record.total > 0) {
                        progress.set(
                            (record.written / record.total) * 100,
                            `${kilobytes(record.written)} KB de ${kilobytes(record.total)} KB`,
                        );
                    }
                },
                complete() {
                    // Shown once the core reports the image delivered.
                },
            },
        });
        const stopPoll = (): void => {
            poller.stop();
        };
        void (async () => {
            try {
                const image = await session.readBuildBin();
                status('Transfiriendo firmware al dispositivo…');
                await session.otaFromFile(image, PACKAGED_FIRMWARE_NAME);
                stopPoll();
                progress.set(100, 'Archivo enviado al dispositivo');
                status(
                    'El dispositivo está grabando el firmware y se reiniciará automáticamente.',
                    'ok',
                );
                later.textContent = 'Cerrar';
                later.disabled = false;
                later.focus();
                followReturn(modal, deviceVersion, { progress, status }, releaseHold);
            } catch (failure: unknown) {
                releaseHold();
                stopPoll();
                progress.hide();
                status(friendlyWithRaw(failure, 'phrases'), 'err');
                later.disabled = false;
                now.disabled = false;
            }
        })();
    });
    modal.focus(later);
    return modal;
}

/**
 * After the image is delivered: waits for the device to restart and come back, logs in again
 * with the session's own login, and says which version it runs. The wait outlives the dialog:
 * closed, its outcome shows as a toast.
 */
function followReturn(
    modal: Modal,
    before: number,
    view: Pick<FirmwareDialogParts, 'progress' | 'status'>,
    releaseHold: () => void,
): void {
    const watch = awaitSessionDeviceReturn({ version: before });
    void watch.outcome.then((outcome) => {
        releaseHold();
        if (outcome.kind === 'stopped') return;
        if (outcome.kind === 'gone') {
            if (!modal.closed) view.status(NOT_BACK, 'err');
            appConnectionLost(NOT_BACK);
            return;
        }
        appSetDeviceCard(...deviceCardTexts(outcome.status));
        appUpdateHeader();
        // The page beneath shows what the device ran before; read it again unless the user
        // has edits of their own there.
        if (!hasUnsaved()) appRefreshPage();
        const end = returnText(before, outcome.status);
        if (modal.closed) {
            toast(end.text);
            return;
        }
        view.progress.set(100, end.bad ? 'Actualización no instalada' : 'Equipo reiniciado');
        view.status(end.text, end.bad ? 'err' : 'ok');
    });
}
