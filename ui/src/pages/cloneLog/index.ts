/**
 * "Clonar eventos": a log CSV file (usually exported from another device) checked,
 * converted to the device's raw form, and written over the connected device's log in
 * chunks of 100. Local network only.
 */
import { session } from '../../session';
import { errorText, friendlyWithRaw } from '../../session/errors';
import { button, el } from '../../shell/dom';
import { confirmDialog, readFileText, statusLine } from '../../shell/ui';
import { card, showNotice } from '../shared/pageParts';
import { readLogStatus } from '../shared/logRecords';
import {
    MAX_CLONE_FILE_BYTES,
    readCloneFileInSteps,
    tooLargeMessage,
    type CloneRecord,
} from './cloneFile';

export const CLONE_CHUNK = 100;
export const TCP_MODE_ONLY = 'Esta funcionalidad solo está disponible en modo TCP/IP.';

/**
 * Writes `records` in chunks of 100, the first with `reset` (the device clears its log
 * first); `progress(written)` after each. Resolves with the count written, or rejects with
 * { written, failure } so the caller can say how far it got.
 */
export async function writeClone(
    records: readonly CloneRecord[],
    progress: (written: number) => void,
): Promise<number> {
    let written = 0;
    try {
        for (let start = 0; start < records.length; start += CLONE_CHUNK) {
            const chunk = records.slice(start, start + CLONE_CHUNK);
            await session.importLog(start === 0, chunk);
            written += chunk.length;
            progress(written);
        }
    } catch (failure: unknown) {
        throw new PartialClone(written, failure);
    }
    return written;
}

export class PartialClone extends Error {
    constructor(
        readonly written: number,
        readonly failure: unknown,
    ) {
        super(errorText(failure));
    }
}

export function mount(container: HTMLElement): () => void {
    if (session.kind !== 'tcp') {
        return showNotice(container, 'Clonar eventos', TCP_MODE_ONLY);
    }
    let alive = true;
    const isAlive = (): boolean => alive;
    let records: CloneRecord[] | null = null;
    let busy = false;

    const picker = el('input', { id: 'clone-file-input', type: 'file', hidden: true });
    picker.accept = '.csv';
    const browse = button('Elegir archivo', { id: 'btn-clone-browse' }, () => {
        picker.click();
    });
    const fileName = el('input', { id: 'clone-file-name', type: 'text' });
    fileName.readOnly = true;
    fileName.placeholder = 'No se eligió ningún archivo';
    fileName.addEventListener('click', () => {
        if (!busy) picker.click();
    });
    const write = button('Escribir log', { id: 'btn-clone-import', className: 'danger' }, () => {
        void writeAll();
    });
    write.disabled = true;
    const statusNode = el('div', { id: 'clone-status', className: 'status-multiline' });
    const status = statusLine(statusNode);

    container.replaceChildren(
        card(
            'Clonar eventos',
            el('p', {
                text:
                    'Seleccionar el archivo CSV a importar. Al ejecutar la acción se borra por ' +
                    'completo el log actual del NodeQ conectado y se reemplaza con los registros ' +
                    'del archivo.',
            }),
            picker,
            el('div', { className: 'field-with-button' }, fileName, browse),
            el('div', { className: 'button-row' }, write),
            statusNode,
        ),
    );

    // Each choice of a file supersedes a reading still under way.
    let choice = 0;
    const readChosen = async (): Promise<void> => {
        const mine = ++choice;
        const current = (): boolean => isAlive() && mine === choice;
        const file = picker.files?.[0];
        // The picker is reset so that choosing the same file again reads it again.
        picker.value = '';
        records = null;
        write.disabled = true;
        if (file === undefined) {
            fileName.value = '';
            status('');
            return;
        }
        fileName.value = file.name;
        status('');
        if (file.size > MAX_CLONE_FILE_BYTES) {
            status(tooLargeMessage(file.size), 'err');
            return;
        }
        let text: string;
        try {
            text = await readFileText(file);
        } catch {
            if (current()) status('No se pudo leer el archivo.', 'err');
            return;
        }
        if (!current()) return;
        const reading = await readCloneFileInSteps(text, { wanted: current });
        if (reading === null || !current()) return;
        if (!reading.ok) {
            status(reading.message, 'err');
            return;
        }
        records = reading.records;
        write.disabled = false;
        status(`${String(records.length)} registro(s) listos para importar.`, 'ok');
    };
    picker.addEventListener('change', () => {
        void readChosen();
    });

    const writeAll = async (): Promise<void> => {
        const held = records;
        if (held === null || busy) return;
        let current = 0;
        try {
            current = readLogStatus(await session.getLogStatus()).total;
        } catch {
            current = 0;
        }
        if (!isAlive()) return;
        const n = held.length;
        const confirmed = await confirmDialog(
            'Clonar eventos',
            `Esta acción borra el log actual del equipo (${String(current)} registro(s)) y lo ` +
                `reemplaza con los ${String(n)} registro(s) del archivo. No se puede deshacer. ` +
                '¿Desea continuar?',
        );
        if (!confirmed || !isAlive()) return;
        busy = true;
        browse.disabled = true;
        write.disabled = true;
        status(`Importando 0 / ${String(n)}…`);
        try {
            const written = await writeClone(held, (done) => {
                if (isAlive()) status(`Importando ${String(done)} / ${String(n)}…`);
            });
            if (isAlive()) status(`Importado (${String(written)} registro(s)).`, 'ok');
        } catch (failure: unknown) {
            const written = failure instanceof PartialClone ? failure.written : 0;
            if (isAlive()) {
                status(
                    `Error después de importar ${String(written)} / ${String(n)} registros: ` +
                        `${friendlyWithRaw(failure instanceof PartialClone ? failure.failure : failure)}\n` +
                        'El log quedó parcialmente sobrescrito. Reintentar desde cero es seguro.',
                    'err',
                );
            }
        } finally {
            busy = false;
            browse.disabled = false;
            write.disabled = records === null;
        }
    };

    return () => {
        alive = false;
        records = null;
    };
}
