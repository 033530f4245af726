/**
 * Firmware ("Mantenimiento" → "Firmware"): updates the device's firmware from a file the
 * core serves over the local network, or from a URL the device downloads itself, and shows
 * the progress, also of an update that was already running when the page opened.
 */
import { listen } from '../../bridge';
import { takeRestorePoint, takesRestorePoints } from '../../configFile/restorePoints';
import { DeviceConstants as C } from '../../generated/deviceConstants';
import { asNumber, asObject } from '../../model/json';
import { readStatus } from '../../model/records';
import { TARGET_FIRMWARE_VERSION, versionText } from '../../model/version';
import { session } from '../../session';
import { friendlyWithRaw } from '../../session/errors';
import { button, el } from '../../shell/dom';
import { deviceCardTexts } from '../../shell/deviceCard';
import { appConnectionLost, appSetDeviceCard, appUpdateHeader } from '../../shell/hooks';
import { openModal } from '../../shell/modal';
import { confirmDialog, statusLine, toast } from '../../shell/ui';
import { NOT_BACK, RESTARTING_LABEL, returnText } from './deviceReturn';
import { awaitSessionDeviceReturn } from './sessionReturn';
import { OTA_LINK_LOST, otaPollInterval, pollOtaProgress, type OtaPoller } from './otaPoller';
import { kilobytes, readOtaStatus, type OtaStatusRecord } from './otaStatus';
import { progressView, type ProgressView } from './progressView';
import './firmware.css';

export const PACKAGED_IMAGE_NAME = 'rtu.bin';
export const BRIDGE_IMAGE_NAME = 'eth.bin';
// Put in at build time from the core's bridge/argument_limits.h (vite.config.ts).
declare const __OSTREL_MAX_FIRMWARE_BYTES__: number;
/**
 * The largest image the page sends: the core's limit for a firmware argument, far above any
 * real image; it keeps a wrong file (and its copy in the bridge's JSON) from being sent.
 */
export const MAX_IMAGE_BYTES: number = __OSTREL_MAX_FIRMWARE_BYTES__;

export const PACKAGED_SOURCE_TEXT = 'Última versión empaquetada con la app';
export const EMPTY_IMAGE = 'El archivo de firmware está vacío.';
export const IMAGE_TOO_LARGE = `El archivo de firmware es demasiado grande: el configurador admite hasta ${String(MAX_IMAGE_BYTES / (1024 * 1024))} MB.`;
/** Below this charge, without power, an update asks first. */
export const LOW_BATTERY_PERCENT = 30;
export function lowBatteryText(percent: number): string {
    return `Batería baja (${String(percent)} %). Una actualización interrumpida puede dejar el equipo inutilizable. ¿Continuar?`;
}
export const RESTORE_POINT_TAKEN = 'Configuración guardada antes de actualizar en';
export function restorePointFailedText(reason: string): string {
    return `No se pudo guardar la configuración antes de actualizar: ${reason.replace(/\.$/, '')}. ¿Actualizar de todos modos?`;
}
export const BRIDGE_BACK = 'El equipo volvió a conectarse después de actualizar el módulo de red.';
export const URL_MISSING = 'Ingresá la URL del firmware';
export const URL_NOT_HTTP = 'La URL del firmware debe empezar con http:// o https://';
export const NOT_CONNECTED = 'Esta funcionalidad solo está disponible en modos conectados.';

/** The first look at the device's own progress comes sooner than the poll interval. */
const FIRST_POLL_MS = 1000;
const STORING_FIRST_POLL_MS = 250;

const RUNNING_DONE = 'Firmware actualizado. El dispositivo se reiniciará automáticamente.';
const URL_DONE = 'Descarga completa. El dispositivo se reiniciará automáticamente.';

/** An image the device passes on to its Ethernet bridge module instead of installing it. */
export function isBridgeImageName(name: string): boolean {
    return name.toLowerCase() === BRIDGE_IMAGE_NAME;
}

/** A URL whose last "/"-separated segment names the bridge image. */
export function isBridgeUrl(url: string): boolean {
    return isBridgeImageName(url.split('/').pop() ?? '');
}

/** Null for an http or https URL, else the text that refuses it. */
export function urlProblem(url: string): string | null {
    if (url === '') return URL_MISSING;
    let parsed: URL;
    try {
        parsed = new URL(url);
    } catch {
        return URL_NOT_HTTP;
    }
    return (parsed.protocol === 'http:' || parsed.protocol === 'https:') && parsed.host !== ''
        ? null
        : URL_NOT_HTTP;
}

/** Null for an image the device can take, else the text that refuses it. */
export function imageSizeProblem(bytes: number): string | null {
    if (bytes <= 0) return EMPTY_IMAGE;
    return bytes > MAX_IMAGE_BYTES ? IMAGE_TOO_LARGE : null;
}

function readFileBytes(file: Blob): Promise<Uint8Array> {
    return new Promise((resolve, reject) => {
        const reader = new FileReader();
        reader.onload = () => {
            const result = reader.result;
            resolve(result instanceof ArrayBuffer ? new Uint8Array(result) : new Uint8Array());
        };
        reader.onerror = () => {
            reject(reader.error ?? new Error('No se pudo leer el archivo'));
        };
        reader.readAsArrayBuffer(file);
    });
}

/** Asks before updating the network module; true for "Continuar". `closers` gets its closing. */
function confirmBridgeUpdate(closers: Set<() => void>): Promise<boolean> {
    return new Promise((resolve) => {
        const modal = openModal({
            id: 'eth-confirm',
            title: 'Actualizar módulo de red',
            tone: 'warning',
            onEscape: () => {
                answer(false);
            },
        });
        const answer = (yes: boolean): void => {
            closers.delete(dismiss);
            modal.close();
            resolve(yes);
        };
        const dismiss = (): void => {
            answer(false);
        };
        closers.add(dismiss);
        modal.card.classList.add('eth-confirm');
        modal.body.append(
            el('p', {
                className: 'modal-text',
                text: 'Se va a actualizar el firmware del módulo que conecta al NodeQ a la red local. Durante el proceso de actualización el dispositivo se desconectará.',
            }),
        );
        const cancel = button('Cancelar', { id: 'eth-confirm-cancel' }, () => {
            answer(false);
        });
        const go = button('Continuar', { id: 'eth-confirm-continue', className: 'primary' }, () => {
            answer(true);
        });
        modal.actions.append(cancel, go);
        modal.focus(cancel);
    });
}

type Source = { readonly file: File } | { readonly packaged: true };

function card(title: string, className: string, ...children: Node[]): HTMLElement {
    return el(
        'section',
        { className: `card ${className}` },
        el('h3', { className: 'card-title', text: title }),
        ...children,
    );
}

export function mount(container: HTMLElement): () => void {
    const kind = session.kind;
    const tcp = kind === 'tcp';
    const connected = tcp || kind === 'bt' || kind === 'mqtt' || kind === 'thingsboard';
    let alive = true;
    // Read through a function: an await may have let the page go away.
    const gone = (): boolean => !alive;
    let busy = false;
    let source: Source | null = null;
    let poller: OtaPoller | null = null;
    let unlisten: (() => void) | null = null;
    const closers = new Set<() => void>();

    container.classList.add('firmware-page');
    const grid = el('div', { className: 'fw-grid' });
    container.replaceChildren(grid);

    if (!connected) {
        grid.append(
            el(
                'section',
                { className: 'card card-wide fw-notice' },
                el('p', { text: NOT_CONNECTED }),
            ),
        );
        return () => {
            alive = false;
        };
    }

    const deviceVersion = el('strong', { id: 'fw-device-version', text: '—' });
    const restoreNote = el('p', { id: 'fw-restore-point', className: 'fw-restore', hidden: true });
    grid.append(
        el(
            'section',
            { className: 'card card-wide fw-versions' },
            el(
                'div',
                { className: 'fw-version-row' },
                el('span', {}, 'Versión del equipo: ', deviceVersion),
                el(
                    'span',
                    {},
                    'Versión empaquetada con la app: ',
                    el('strong', {
                        id: 'fw-packaged-version',
                        text: versionText(TARGET_FIRMWARE_VERSION),
                    }),
                ),
            ),
            restoreNote,
        ),
    );
    const view: ProgressView = progressView();
    grid.append(view.card);

    // ----- file card (local network only) ------------------------------------------------

    const fileInput = el('input', { id: 'fw-file-input', type: 'file', hidden: true });
    fileInput.accept = '.bin';
    const browse = button('Elegir archivo', { id: 'btn-fw-browse' });
    const latest = button('Actualizar con última versión', { id: 'btn-fw-latest', hidden: true });
    const fileName = el('input', { id: 'fw-file-name', type: 'text' });
    fileName.readOnly = true;
    fileName.placeholder = 'No se eligió ningún archivo';
    const fileButton = button('Actualizar firmware', { id: 'btn-ota-file', className: 'primary' });
    fileButton.disabled = true;
    const fileStatusNode = el('div', { id: 'ota-file-status' });
    const fileStatus = statusLine(fileStatusNode);

    // ----- URL card ----------------------------------------------------------------------

    const urlInput = el('input', { id: 'fw-url-input', type: 'text' });
    urlInput.placeholder = 'http://servidor/firmware.bin';
    urlInput.spellcheck = false;
    urlInput.autocomplete = 'off';
    const urlButton = button('Actualizar firmware', { id: 'btn-ota-url', className: 'primary' });
    urlButton.disabled = true;
    const urlStatusNode = el('div', { id: 'ota-url-status' });
    const urlStatus = statusLine(urlStatusNode);

    if (tcp) {
        grid.append(
            card(
                'Desde archivo',
                'fw-card',
                el(
                    'p',
                    { className: 'fw-text' },
                    'Seleccioná un archivo .bin. El configurador lo sirve localmente y el NodeQ lo descarga por la misma red. Un archivo llamado ',
                    el('code', { text: BRIDGE_IMAGE_NAME }),
                    ' se envía en cambio al módulo bridge Ethernet.',
                ),
                fileInput,
                el('div', { className: 'fw-buttons' }, browse, latest),
                fileName,
                el('div', { className: 'fw-actions' }, fileStatusNode, fileButton),
            ),
        );
    }
    grid.append(
        card(
            'Desde URL',
            tcp ? 'fw-card' : 'fw-card card-wide',
            el('p', {
                className: 'fw-text',
                text: 'Ingresá la URL de un archivo .bin accesible desde la red del NodeQ. El dispositivo lo descarga directamente.',
            }),
            el(
                'div',
                { className: 'field' },
                el('label', { text: 'URL del firmware', attrs: { for: 'fw-url-input' } }),
                urlInput,
            ),
            el('div', { className: 'fw-actions' }, urlStatusNode, urlButton),
        ),
    );

    // ----- busy handling -----------------------------------------------------------------

    const followRules = (): void => {
        fileButton.disabled = busy || source === null;
        urlButton.disabled = busy || urlInput.value.trim() === '';
    };
    // From its start to the device's return an update may take the device off the air: the
    // frame's connection check and the lost-connection rules hold off meanwhile.
    let releaseHold: (() => void) | null = null;
    const release = (): void => {
        releaseHold?.();
        releaseHold = null;
    };
    const beginBusy = (): void => {
        busy = true;
        releaseHold ??= session.expectRestart();
        followRules();
    };
    const endBusy = (): void => {
        busy = false;
        release();
        followRules();
    };

    /** The version the device runs, as last read; shown on the page. */
    let knownVersion: number | null = null;
    const noteStatus = (raw: unknown): ReturnType<typeof readStatus> => {
        const status = readStatus(raw);
        if (status.version !== null) {
            knownVersion = status.version;
            deviceVersion.textContent = versionText(status.version);
        }
        return status;
    };

    /** The status read just before the update began (the device's return is told from it). */
    let statusBefore: unknown;

    /** Fresh status and, on a low battery without power, the user's go; false to stop. */
    const readyToUpdate = async (): Promise<boolean> => {
        let status: ReturnType<typeof readStatus>;
        statusBefore = undefined;
        try {
            const raw = await session.getStatus();
            status = noteStatus(raw);
            statusBefore = raw;
        } catch {
            return alive; // no status: nothing to warn about
        }
        if (!alive) return false;
        const percent = status.batteryPercentage;
        if (
            percent !== null &&
            percent < LOW_BATTERY_PERCENT &&
            status.batteryStatus !== C.BATTERY_STATUS_CHARGING
        ) {
            const go = await confirmDialog('Batería baja', lowBatteryText(percent));
            if (!go || gone()) return false;
        }
        return keepRestorePoint();
    };

    /** The whole configuration kept before the update; the page says where. */
    const keepRestorePoint = async (): Promise<boolean> => {
        if (!takesRestorePoints()) return true;
        try {
            const point = await takeRestorePoint('firmware');
            if (!alive) return false;
            restoreNote.textContent = `${RESTORE_POINT_TAKEN} ${point.where}`;
            restoreNote.hidden = false;
            return true;
        } catch (failure: unknown) {
            if (!alive) return false;
            const go = await confirmDialog(
                'Punto de restauración',
                restorePointFailedText(friendlyWithRaw(failure, 'phrases')),
            );
            return go && alive;
        }
    };

    /** While set, the device is installing and restarting; the wait outlives the page. */
    let returning = false;
    /** Waits for the device to come back, logs in again and says what it runs now. */
    const followReturn = (bridge: boolean): void => {
        const before = knownVersion;
        returning = true;
        if (!bridge) view.label(RESTARTING_LABEL);
        const watch = awaitSessionDeviceReturn(
            statusBefore ?? (before === null ? undefined : { version: before }),
        );
        void watch.outcome.then((outcome) => {
            returning = false;
            release();
            if (outcome.kind === 'stopped') return;
            if (outcome.kind === 'gone') {
                appConnectionLost(NOT_BACK);
                return;
            }
            const status = readStatus(outcome.status);
            appSetDeviceCard(...deviceCardTexts(outcome.status));
            appUpdateHeader();
            const end = bridge
                ? { text: BRIDGE_BACK, bad: false }
                : returnText(before, outcome.status);
            if (!alive) {
                toast(end.text);
                return;
            }
            noteStatus(outcome.status);
            if (!bridge) {
                view.label(end.bad ? 'Actualización no instalada' : 'Equipo reiniciado');
            }
            view.status(end.text, end.bad ? 'err' : 'ok');
            if (status.version !== null && status.version >= TARGET_FIRMWARE_VERSION) {
                latest.hidden = true;
            }
            endBusy();
        });
    };

    const stopFollowing = (): void => {
        poller?.stop();
        poller = null;
        unlisten?.();
        unlisten = null;
    };

    /**
     * Runs the poller and shows its outcome; a finished download goes on to the device's
     * restart (unless `restarts` is false), a failed one ends busy.
     */
    const followPolled = (
        successText: string,
        restarts: boolean,
        more: { onStarted?: () => void; running?: OtaStatusRecord; firstPollMs?: number } = {},
    ): void => {
        const current = pollOtaProgress({
            intervalMs: otaPollInterval(kind),
            read: () => session.getOtaStatus(),
            sink: view,
            ...more,
        });
        poller = current;
        void current.outcome.then((outcome) => {
            if (!alive || outcome.kind === 'stopped') return;
            if (poller === current) poller = null;
            if (outcome.kind === 'succeeded') {
                view.status(successText);
                if (restarts) {
                    followReturn(false);
                    return;
                }
            } else {
                view.status(outcome.message, 'err');
            }
            endBusy();
        });
    };

    /**
     * The core wrote the whole image out; the device may still be taking it in at its own pace
     * (the sockets between hold much of it). Its own reports say when it has it all; a device
     * that goes silent meanwhile is restarting.
     */
    const followStoring = (size: number): void => {
        const current = pollOtaProgress({
            intervalMs: otaPollInterval(kind),
            read: () => session.getOtaStatus(),
            sink: view,
            running: { active: true, written: 0, total: size },
            // The device is taking it in now: show where it stands at once.
            firstPollMs: STORING_FIRST_POLL_MS,
        });
        poller = current;
        void current.outcome.then((outcome) => {
            if (!alive || outcome.kind === 'stopped') return;
            if (poller === current) poller = null;
            if (outcome.kind === 'succeeded' || outcome.message === OTA_LINK_LOST) {
                followReturn(false);
                return;
            }
            view.status(outcome.message, 'err');
            endBusy();
        });
    };

    // ----- file card actions -------------------------------------------------------------

    const chooseFile = (): void => {
        fileInput.click();
    };
    browse.addEventListener('click', chooseFile);
    fileName.addEventListener('click', chooseFile);
    const takeChosenFile = (): void => {
        const file = fileInput.files?.[0];
        if (file === undefined) {
            source = null;
            fileName.value = '';
        } else {
            source = { file };
            fileName.value = file.name;
        }
        if (!busy) followRules();
    };
    fileInput.addEventListener('change', takeChosenFile);
    fileInput.addEventListener('cancel', takeChosenFile);
    latest.addEventListener('click', () => {
        fileInput.value = '';
        source = { packaged: true };
        fileName.value = PACKAGED_SOURCE_TEXT;
        if (!busy) followRules();
    });

    const updateFromFile = async (chosen: Source): Promise<void> => {
        const name = 'file' in chosen ? chosen.file.name : PACKAGED_IMAGE_NAME;
        const bridge = isBridgeImageName(name);
        if ('file' in chosen) {
            const problem = imageSizeProblem(chosen.file.size);
            if (problem !== null) {
                fileStatus(problem, 'err');
                return;
            }
        }
        beginBusy();
        fileStatus('');
        view.open('Iniciando transferencia…');
        if (!(await readyToUpdate())) {
            if (alive) {
                view.reset();
                endBusy();
            } else {
                release();
            }
            return;
        }
        try {
            const bytes =
                'file' in chosen ? await readFileBytes(chosen.file) : await session.readBuildBin();
            if (gone()) return;
            const problem = imageSizeProblem(bytes.length);
            if (problem !== null) throw new Error(problem);
            if (bridge) {
                unlisten = listen('ota-progress', (payload) => {
                    const event = asObject(payload);
                    const sent = asNumber(event.sent) ?? 0;
                    const total = asNumber(event.total) ?? 0;
                    const p = total > 0 ? Math.round((sent / total) * 100) : 0;
                    view.bar(p, `${String(p)}%`, `${kilobytes(sent)} KB de ${kilobytes(total)} KB`);
                });
            } else {
                // It only moves the bar: the core's answer tells how the delivery ended.
                poller = pollOtaProgress({
                    intervalMs: otaPollInterval(kind),
                    read: () => session.getOtaStatus(),
                    sink: view,
                    finishUnseen: false,
                    firstPollMs: FIRST_POLL_MS,
                });
            }
            await session.otaFromFile(bytes, name);
            if (gone()) return;
            stopFollowing();
            if (bridge) {
                view.bar(100, '', 'Archivo enviado al módulo bridge');
                view.status('El bridge está grabando el firmware y se reiniciará automáticamente.');
                followReturn(true);
                return;
            }
            view.label('Archivo enviado al dispositivo');
            view.status(
                'El dispositivo está grabando el firmware y se reiniciará automáticamente.',
            );
            followStoring(bytes.length);
        } catch (failure: unknown) {
            if (gone()) return;
            stopFollowing();
            view.reset();
            fileStatus(friendlyWithRaw(failure, 'phrases'), 'err');
            endBusy();
        }
    };
    fileButton.addEventListener('click', () => {
        if (busy || source === null) return;
        void updateFromFile(source);
    });

    // ----- URL card actions --------------------------------------------------------------

    urlInput.addEventListener('input', () => {
        if (!busy) followRules();
    });
    urlInput.addEventListener('keydown', (event) => {
        if (event.key === 'Enter' && !urlButton.disabled) {
            event.preventDefault();
            urlButton.click();
        }
    });

    const updateFromUrl = async (): Promise<void> => {
        const url = urlInput.value.trim();
        const problem = urlProblem(url);
        if (problem !== null) {
            urlStatus(problem, 'err');
            return;
        }
        const bridge = isBridgeUrl(url);
        if (bridge) {
            const go = await confirmBridgeUpdate(closers);
            if (!go || !alive || busy) return;
        }
        beginBusy();
        urlStatus('');
        if (!(await readyToUpdate())) {
            if (alive) endBusy();
            else release();
            return;
        }
        if (bridge && tcp) {
            view.open('Enviando URL al módulo bridge…');
            try {
                await session.startOta(url);
            } catch {
                // The bridge takes the device off the network at once: no answer is expected.
            }
            if (gone()) return;
            view.bar(100, '', 'URL enviada al módulo bridge');
            view.status('El equipo se desconectó porque el módulo de red se está actualizando.');
            followReturn(true);
            return;
        }
        view.open('Enviando URL al dispositivo…');
        try {
            await session.startOta(url);
        } catch (failure: unknown) {
            if (gone()) return;
            view.reset();
            urlStatus(friendlyWithRaw(failure, 'phrases'), 'err');
            endBusy();
            return;
        }
        if (gone()) return;
        view.label('Esperando inicio de descarga…');
        // The bridge of a device reached another way takes nothing off the air.
        followPolled(URL_DONE, !bridge, {
            onStarted: () => {
                view.label('Descargando firmware…');
            },
            firstPollMs: FIRST_POLL_MS,
        });
    };
    urlButton.addEventListener('click', () => {
        if (!busy) void updateFromUrl();
    });

    // ----- start -------------------------------------------------------------------------

    void session.getOtaStatus().then(
        (raw) => {
            const record = readOtaStatus(raw);
            if (!alive || busy || record?.active !== true) return;
            beginBusy();
            view.open('Actualización en curso…');
            view.show(record);
            followPolled(RUNNING_DONE, true, { running: record });
        },
        () => undefined,
    );
    void session.getStatus().then(
        (raw) => {
            if (!alive) return;
            const version = noteStatus(raw).version;
            if (tcp && version !== null && version < TARGET_FIRMWARE_VERSION) {
                latest.hidden = false;
            }
        },
        () => undefined,
    );

    return () => {
        alive = false;
        stopFollowing();
        // A device on its way back is still followed; anything else lets the frame watch again.
        if (!returning) release();
        for (const close of [...closers]) close();
    };
}
