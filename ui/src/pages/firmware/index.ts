/**
 * Firmware ("Mantenimiento" → "Firmware"): updates the device's firmware from a file the
 * core serves over the local network, or from a URL the device downloads itself, and shows
 * the progress, also of an update that was already running when the page opened.
 */
import { listen } from '../../bridge';
import { asNumber, asObject } from '../../model/json';
import { readStatus } from '../../model/records';
import { TARGET_FIRMWARE_VERSION } from '../../model/version';
import { session } from '../../session';
import { friendlyWithRaw } from '../../session/errors';
import { button, el } from '../../shell/dom';
import { appConnectionLost } from '../../shell/hooks';
import { openModal } from '../../shell/modal';
import { statusLine } from '../../shell/ui';
import { otaPollInterval, pollOtaProgress, type OtaPoller } from './otaPoller';
import { kilobytes, readOtaStatus } from './otaStatus';
import { progressView, type ProgressView } from './progressView';
import './firmware.css';

export const PACKAGED_IMAGE_NAME = 'rtu.bin';
export const BRIDGE_IMAGE_NAME = 'eth.bin';
/**
 * The largest image the page sends. The device's update partition takes less than this;
 * the bound keeps a wrong file (and its copy in the bridge's JSON) from ever being sent.
 */
export const MAX_IMAGE_BYTES = 4 * 1024 * 1024;

export const PACKAGED_SOURCE_TEXT = 'Última versión empaquetada con la app';
export const EMPTY_IMAGE = 'El archivo de firmware está vacío.';
export const IMAGE_TOO_LARGE = `El archivo de firmware es demasiado grande: el equipo admite hasta ${String(MAX_IMAGE_BYTES / (1024 * 1024))} MB.`;
export const URL_MISSING = 'Ingresá la URL del firmware';
export const URL_NOT_HTTP = 'La URL del firmware debe empezar con http:// o https://';
export const NOT_CONNECTED = 'Esta funcionalidad solo está disponible en modos conectados.';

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
    const beginBusy = (): void => {
        busy = true;
        followRules();
    };
    const endBusy = (): void => {
        busy = false;
        followRules();
    };

    const stopFollowing = (): void => {
        poller?.stop();
        poller = null;
        unlisten?.();
        unlisten = null;
    };

    /** Runs the poller and shows its outcome; busy ends with it. */
    const followPolled = (successText: string, onStarted?: () => void): void => {
        const current = pollOtaProgress({
            intervalMs: otaPollInterval(kind),
            read: () => session.getOtaStatus(),
            sink: view,
            ...(onStarted === undefined ? {} : { onStarted }),
        });
        poller = current;
        void current.outcome.then((outcome) => {
            if (!alive || outcome.kind === 'stopped') return;
            if (poller === current) poller = null;
            if (outcome.kind === 'succeeded') view.status(successText);
            else view.status(outcome.message, 'err');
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
                });
            }
            await session.otaFromFile(bytes, name);
            if (gone()) return;
            stopFollowing();
            if (bridge) {
                view.bar(100, '', 'Archivo enviado al módulo bridge');
                view.status('El bridge está grabando el firmware y se reiniciará automáticamente.');
            } else {
                view.bar(100, '', 'Archivo enviado al dispositivo');
                view.status(
                    'El dispositivo está grabando el firmware y se reiniciará automáticamente.',
                );
            }
            endBusy();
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
            appConnectionLost();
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
        followPolled(URL_DONE, () => {
            view.label('Descargando firmware…');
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
            followPolled(RUNNING_DONE);
        },
        () => undefined,
    );
    if (tcp) {
        void session.getStatus().then(
            (raw) => {
                const version = readStatus(raw).version;
                if (alive && version !== null && version < TARGET_FIRMWARE_VERSION) {
                    latest.hidden = false;
                }
            },
            () => undefined,
        );
    }

    return () => {
        alive = false;
        stopFollowing();
        for (const close of [...closers]) close();
    };
}
