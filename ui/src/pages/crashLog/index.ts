/**
 * Crash log: the device's record of restarts caused by system failures, newest first,
 * 20 a page, and its export as a JSON file. Works in every connected mode.
 */
import { session } from '../../session';
import { friendlyWithRaw } from '../../session/errors';
import { button, el, iconButton } from '../../shell/dom';
import { ICONS } from '../../shell/icons';
import { statusLine } from '../../shell/ui';
import {
    CONNECTED_ONLY,
    showNotice,
    passingNote,
    sessionConnected,
    emptyTableRow,
} from '../shared/pageParts';
import { clampPage, pageCount, pageSpan, readInChunks } from '../shared/ranges';
import { saveTextFile } from '../shared/saveText';
import { crashLogFile, crashRow } from './display';
import { resetReasonExplanation } from './resetReasons';
import { readCrashEntries, readCrashStatus } from './records';

export const CRASH_PAGE_SIZE = 20;
export const CRASH_FILE_NAME = 'rtu-crash-log.json';
const COLUMNS = [
    '#',
    'Fecha (local)',
    'Motivo',
    'Tarea',
    'PC',
    'Backtrace',
    'FW',
    'ELF SHA256',
    'Heap libre',
];

export function mount(container: HTMLElement): () => void {
    if (!sessionConnected()) {
        return showNotice(container, null, CONNECTED_ONLY);
    }
    let alive = true;
    const isAlive = (): boolean => alive;
    let total = 0;
    let page = 1;

    const totalLabel = el('span', { id: 'crash-total-label', className: 'muted', text: '' });
    const bootLabel = el('span', { id: 'crash-boot-label', className: 'muted', text: '' });
    const download = button('Descargar', { id: 'btn-download-crash', className: 'small' }, () => {
        void exportAll();
    });
    const refresh = button('Actualizar', { id: 'btn-refresh-crash', className: 'small' }, () => {
        void load();
    });
    const rows = el('tbody', { id: 'crash-rows' });
    const prev = iconButton(
        '‹',
        ICONS.previous,
        { id: 'crash-prev', title: 'Anterior', className: 'small' },
        () => {
            page -= 1;
            void load();
        },
    );
    const next = iconButton(
        '›',
        ICONS.next,
        { id: 'crash-next', title: 'Siguiente', className: 'small' },
        () => {
            page += 1;
            void load();
        },
    );
    const pageLabel = el('span', { id: 'crash-page-label', text: '' });
    const statusNode = el('div', { id: 'crash-status' });
    const status = statusLine(statusNode);

    container.classList.add('crash-page');
    container.replaceChildren(
        el(
            'section',
            { className: 'card' },
            el(
                'div',
                { className: 'card-head' },
                el('h3', { className: 'card-title', text: 'Crash log' }),
                el('div', { className: 'card-tools' }, totalLabel, bootLabel, download, refresh),
            ),
            el('p', {
                className: 'muted',
                text: 'Resumen de los últimos reinicios por fallas del sistema.',
            }),
            el(
                'div',
                { className: 'table-scroll' },
                el(
                    'table',
                    { className: 'data-table' },
                    el('thead', {}, el('tr', {}, ...COLUMNS.map((c) => el('th', { text: c })))),
                    rows,
                ),
            ),
            el('div', { className: 'pager' }, prev, pageLabel, next),
            statusNode,
        ),
    );

    const paint = (records: readonly Record<string, unknown>[]): void => {
        if (records.length === 0) {
            rows.replaceChildren(emptyTableRow('Sin crashes registrados.', COLUMNS.length));
            return;
        }
        rows.replaceChildren(
            ...[...records].reverse().map((record) => {
                const r = crashRow(record);
                return el(
                    'tr',
                    {},
                    el('td', { text: r.sequence }),
                    el('td', { text: r.time, className: r.timeReliable ? '' : 'note-muted' }),
                    el('td', {
                        text: r.reason,
                        title: resetReasonExplanation(r.reason),
                        className: 'crash-reason',
                    }),
                    el('td', { text: r.task }),
                    el('td', { text: r.pc, className: r.hasCoredump ? 'mono crash-hex' : '' }),
                    el('td', {
                        text: r.backtrace,
                        className: r.hasCoredump ? 'mono crash-trace' : 'note-muted',
                    }),
                    el('td', { text: r.fw }),
                    el('td', { text: r.elf, className: 'mono crash-hex' }),
                    el('td', { text: r.heap }),
                );
            }),
        );
    };

    const load = async (): Promise<void> => {
        status('Cargando…');
        try {
            const s = readCrashStatus(await session.getCrashLogStatus());
            if (!isAlive()) return;
            total = s.total;
            totalLabel.textContent = `${String(s.total)} registro(s)`;
            bootLabel.textContent = `Boot #${String(s.bootCount)} de esta build`;
            page = clampPage(page, total, CRASH_PAGE_SIZE);
            const span = pageSpan(total, page, CRASH_PAGE_SIZE);
            const records =
                span.count === 0
                    ? []
                    : readCrashEntries(await session.getCrashLogRange(span.from, span.count));
            if (!isAlive()) return;
            paint(records);
            const pages = pageCount(total, CRASH_PAGE_SIZE);
            pageLabel.textContent = `Página ${String(page)} de ${String(pages)}`;
            prev.disabled = page <= 1;
            next.disabled = page >= pages;
            status('');
        } catch (failure: unknown) {
            if (isAlive()) status(friendlyWithRaw(failure), 'err');
        }
    };

    const exportAll = async (): Promise<void> => {
        if (total === 0) {
            status('Sin registros', 'err');
            return;
        }
        const count = total;
        download.disabled = true;
        status(`Descargando 0 / ${String(count)}…`);
        try {
            const entries = await readInChunks(
                async (from, n) => readCrashEntries(await session.getCrashLogRange(from, n)),
                0,
                count,
                CRASH_PAGE_SIZE,
                (read, n) => {
                    if (isAlive()) status(`Descargando ${String(read)} / ${String(n)}…`);
                },
            );
            const s = readCrashStatus(await session.getCrashLogStatus());
            if (!isAlive()) return;
            const text = crashLogFile(new Date(), s.bootCount, count, entries);
            const path = await saveTextFile(
                CRASH_FILE_NAME,
                { name: 'JSON', extension: 'json' },
                text,
            );
            if (!isAlive()) return;
            if (path === null) status('');
            else passingNote(status, statusNode, 'Descargado', isAlive);
        } catch (failure: unknown) {
            if (isAlive()) status(friendlyWithRaw(failure), 'err');
        } finally {
            download.disabled = false;
        }
    };

    void load();
    return () => {
        alive = false;
    };
}
