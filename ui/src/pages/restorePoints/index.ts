/**
 * Puntos de restauración ("Mantenimiento"): the whole configurations kept of this device,
 * newest first, taken before each import and firmware update or by hand; each can be
 * compared with the device, restored through the import's review, exported or deleted.
 */
import '../../styles/review.css';
import { configurationText, importDialogs } from '../../configFile';
import {
    REASON_LABELS,
    deleteRestorePoint,
    listRestorePoints,
    pointTimeText,
    readRestorePoint,
    takeRestorePoint,
    type RestorePointEntry,
} from '../../configFile/restorePoints';
import {
    importIntoDevice,
    readDeviceWithProgress,
    showComparison,
} from '../../configFile/reviewFlow';
import { versionText } from '../../model/version';
import { session } from '../../session';
import { button, el } from '../../shell/dom';
import { confirmWithLabels, showFailure, statusLine } from '../../shell/ui';
import {
    CONNECTED_ONLY,
    passingNote,
    sessionConnected,
    showNotice,
    emptyTableRow,
} from '../shared/pageParts';
import { saveTextFile } from '../shared/saveText';

const COLUMNS = ['Fecha y hora', 'Motivo', 'Firmware', 'Tamaño', ''];

export function sizeText(bytes: number): string {
    if (bytes < 1024) return `${String(bytes)} B`;
    return `${(bytes / 1024).toFixed(1).replace('.', ',')} KB`;
}

/** "rtu-config-2027-01-03-2350.json" from a point's time. */
function exportName(entry: RestorePointEntry): string {
    const stamp = entry.created.slice(0, 16).replace(/[-:T]/g, '');
    return `rtu-config-${stamp.slice(0, 8)}-${stamp.slice(8, 12)}.json`;
}

export function mount(container: HTMLElement): () => void {
    if (!sessionConnected()) {
        return showNotice(container, 'Puntos de restauración', CONNECTED_ONLY);
    }
    let alive = true;
    const isAlive = (): boolean => alive;
    const identity = session.identity;
    let busy = false;

    const rows = el('tbody', { id: 'restore-rows' });
    const statusNode = el('div', { id: 'restore-status' });
    const status = statusLine(statusNode);
    const create = button(
        'Crear punto de restauración',
        { id: 'btn-restore-create', className: 'small primary' },
        () => {
            void run(async () => {
                const { where } = await takeRestorePoint('manual');
                if (!isAlive()) return;
                await load();
                passingNote(
                    status,
                    statusNode,
                    `Punto de restauración guardado: ${where}.`,
                    isAlive,
                    4000,
                );
            });
        },
    );

    container.replaceChildren(
        el(
            'section',
            { className: 'card' },
            el(
                'div',
                { className: 'card-head' },
                el('h3', { className: 'card-title', text: 'Puntos de restauración' }),
                el('div', { className: 'card-tools' }, create),
            ),
            el('p', {
                className: 'restore-note',
                text: 'Copias completas de la configuración de este equipo, guardadas en esta computadora antes de cada importación y de cada actualización de firmware. Se conservan hasta 20 por equipo: las automáticas más antiguas se borran primero; las manuales se conservan hasta que las elimine.',
            }),
            el(
                'div',
                { className: 'table-scroll' },
                el(
                    'table',
                    { className: 'data-table restore-table' },
                    el('thead', {}, el('tr', {}, ...COLUMNS.map((c) => el('th', { text: c })))),
                    rows,
                ),
            ),
            statusNode,
        ),
    );

    /** One action at a time; its failure shows in the status line. */
    async function run(work: () => Promise<void>): Promise<void> {
        if (busy) return;
        busy = true;
        try {
            await work();
        } catch (failure: unknown) {
            if (isAlive()) showFailure(status, failure);
        } finally {
            busy = false;
        }
    }

    const actions = (entry: RestorePointEntry): HTMLElement => {
        const when = pointTimeText(entry.created);
        const compare = button(
            'Comparar',
            { className: 'small', dataset: { action: 'compare' } },
            () => {
                void run(async () => {
                    const point = await readRestorePoint(entry.id, identity);
                    const current = await readDeviceWithProgress(
                        'Leyendo configuración del equipo',
                    );
                    await showComparison(
                        current,
                        point.contents,
                        { current: 'Equipo', incoming: `Punto del ${when}` },
                        'Comparar con punto de restauración',
                        'El punto de restauración coincide con la configuración del equipo.',
                    );
                });
            },
        );
        const restore = button(
            'Restaurar',
            { className: 'small', dataset: { action: 'restore' } },
            () => {
                void run(async () => {
                    const point = await readRestorePoint(entry.id, identity);
                    await importIntoDevice(point.contents, importDialogs, {
                        incomingName: `Punto del ${when}`,
                    });
                    if (isAlive()) await load();
                });
            },
        );
        const save = button(
            'Exportar…',
            { className: 'small', dataset: { action: 'export' } },
            () => {
                void run(async () => {
                    const point = await readRestorePoint(entry.id, identity);
                    const path = await saveTextFile(
                        exportName(entry),
                        { name: 'JSON', extension: 'json' },
                        configurationText(point.contents),
                    );
                    if (path !== null && isAlive())
                        passingNote(status, statusNode, 'Configuración exportada.', isAlive);
                });
            },
        );
        const remove = button(
            'Eliminar',
            { className: 'small danger', dataset: { action: 'delete' } },
            () => {
                void run(async () => {
                    const go = await confirmWithLabels(
                        `¿Eliminar el punto de restauración del ${when}? No se puede deshacer.`,
                        { title: 'Eliminar punto de restauración', confirmLabel: 'Eliminar' },
                    );
                    if (!go) return;
                    await deleteRestorePoint(entry.id, identity);
                    if (isAlive()) await load();
                });
            },
        );
        return el('div', { className: 'restore-actions' }, compare, restore, save, remove);
    };

    const paint = (entries: readonly RestorePointEntry[]): void => {
        if (entries.length === 0) {
            rows.replaceChildren(
                emptyTableRow(
                    'Todavía no hay puntos de restauración de este equipo.',
                    COLUMNS.length,
                ),
            );
            return;
        }
        rows.replaceChildren(
            ...entries.map((entry) =>
                el(
                    'tr',
                    { dataset: { id: entry.id, reason: entry.reason ?? '' } },
                    el('td', { text: pointTimeText(entry.created) }),
                    el('td', { text: entry.reason === null ? '—' : REASON_LABELS[entry.reason] }),
                    el('td', { text: entry.firmware === null ? '—' : versionText(entry.firmware) }),
                    el('td', { text: sizeText(entry.size) }),
                    el('td', {}, actions(entry)),
                ),
            ),
        );
    };

    async function load(): Promise<void> {
        const entries = await listRestorePoints(identity);
        if (!isAlive()) return;
        paint(entries);
        status('');
    }

    status('Cargando…');
    void load().catch((failure: unknown) => {
        if (isAlive()) showFailure(status, failure);
    });
    return () => {
        alive = false;
        container.replaceChildren();
    };
}
