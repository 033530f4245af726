/**
 * Log page: the device's log of variable values, newest first, 100 a page; range and
 * whole-log CSV export, clearing the log and marking the newest entries pending again.
 * Works only in the connected modes. Failures show their own text in each action's line.
 */
import { session } from '../../session';
import { friendlyWithRaw } from '../../session/errors';
import { button, el, iconButton, setText } from '../../shell/dom';
import { ICONS } from '../../shell/icons';
import { confirmWithLabels, statusLine, type StatusSetter } from '../../shell/ui';
import {
    card,
    CONNECTED_ONLY,
    showNotice,
    passingNote,
    sessionConnected,
    emptyTableRow,
} from '../shared/pageParts';
import { clampPage, pageCount, pageSpan, typedPage } from '../shared/ranges';
import { logChartView } from './logChart';
import { forgetLogEntries, readLogCsvLines } from './logReads';
import { saveTextFile } from '../shared/saveText';
import { logCsvOfLines, rangeFileName, WHOLE_LOG_FILE_NAME } from '../shared/logCsv';
import { readLogEntries, readLogStatus, type LogEntry } from '../shared/logRecords';

export const LOG_PAGE_SIZE = 100;
export const MIN_TABLE_HEIGHT = 200;

function numberField(id: string, start: number): HTMLInputElement {
    const input = el('input', { id, type: 'number' });
    input.min = '1';
    input.step = '1';
    input.value = String(start);
    return input;
}

function labelled(text: string, input: HTMLInputElement): HTMLElement {
    return el(
        'div',
        { className: 'field' },
        el('label', { text, attrs: { for: input.id } }),
        input,
    );
}

function readOnlyValue(id: string, label: string): { row: HTMLElement; value: HTMLElement } {
    const value = el('span', { id, className: 'kv-value', text: '—' });
    return {
        row: el(
            'div',
            { className: 'kv-row' },
            el('span', { className: 'kv-label', text: label }),
            value,
        ),
        value,
    };
}

export function mount(container: HTMLElement): () => void {
    container.classList.add('log-page');
    if (!sessionConnected()) {
        return showNotice(container, 'Log del dispositivo', CONNECTED_ONLY);
    }
    let alive = true;
    const isAlive = (): boolean => alive;
    let total = 0;
    let page = 1;

    // ----- layout --------------------------------------------------------------------------

    const totalLabel = el('span', { id: 'log-total-label', className: 'muted', text: '' });
    const refresh = button('Actualizar', { id: 'btn-refresh-log', className: 'small' }, () => {
        void load();
    });
    const chartButton = button('Gráfico', { id: 'btn-log-chart', className: 'small' }, () => {
        chartView.toggle();
        chartButton.classList.toggle('active', !chartView.card.hidden);
    });
    const chartView = logChartView(isAlive, () => {
        page = 1;
        void load();
    });
    const rows = el('tbody', { id: 'log-rows' });
    const scroller = el(
        'div',
        { className: 'table-scroll' },
        el(
            'table',
            { className: 'data-table' },
            el(
                'thead',
                {},
                el(
                    'tr',
                    {},
                    el('th', { text: 'N°' }),
                    el('th', { text: 'Variable' }),
                    el('th', { text: 'Valor' }),
                    el('th', { text: 'Fecha y hora' }),
                ),
            ),
            rows,
        ),
    );
    const prev = iconButton(
        '‹',
        ICONS.previous,
        { id: 'log-prev', title: 'Anterior', className: 'small' },
        () => {
            void goTo(page - 1);
        },
    );
    const next = iconButton(
        '›',
        ICONS.next,
        { id: 'log-next', title: 'Siguiente', className: 'small' },
        () => {
            void goTo(page + 1);
        },
    );
    const pageInput = el('input', { id: 'log-page-input', type: 'text', className: 'page-input' });
    pageInput.value = '1';
    pageInput.inputMode = 'numeric';
    const totalPages = el('span', { id: 'log-total-pages', text: '1' });
    const pager = el(
        'div',
        { className: 'pager' },
        prev,
        el('span', { text: 'Página' }),
        pageInput,
        el('span', { text: 'de' }),
        totalPages,
        next,
    );
    const tableCard = el(
        'section',
        { className: 'card log-table-card' },
        el(
            'div',
            { className: 'card-head' },
            el('h3', { className: 'card-title', text: 'Logs' }),
            el('div', { className: 'card-tools' }, totalLabel, chartButton, refresh),
        ),
        scroller,
        pager,
    );

    const totalValue = readOnlyValue('log-total', 'Total');
    const pendingValue = readOnlyValue('log-pending', 'Pendientes');
    const from = numberField('log-from', 1);
    const to = numberField('log-to', 50);
    const downloadRange = button(
        'Descargar intervalo',
        { id: 'btn-download-range', className: 'primary' },
        () => {
            void exportRange();
        },
    );
    const downloadAll = button('Descargar todo', { id: 'btn-download-all' }, () => {
        void exportAll();
    });
    const clear = button('Borrar', { id: 'btn-clear', className: 'danger' }, () => {
        void clearAll();
    });
    const statusNode = el('div', { id: 'log-status' });
    const status: StatusSetter = statusLine(statusNode);

    const forceCount = numberField('log-force-pending', 1);
    const forceButton = button('Aplicar', { id: 'btn-force-pending' }, () => {
        void forcePending();
    });
    const forceStatusNode = el('div', { id: 'log-force-status' });
    const forceStatus: StatusSetter = statusLine(forceStatusNode);

    const side = el(
        'div',
        { className: 'log-side' },
        card(
            null,
            el('div', { className: 'kv' }, totalValue.row, pendingValue.row),
            el('h3', { className: 'card-title', text: 'Descargar intervalo' }),
            el('div', { className: 'field-pair' }, labelled('Desde', from), labelled('Hasta', to)),
            el('div', { className: 'button-column' }, downloadRange, downloadAll, clear),
            statusNode,
        ),
        card(
            'Forzar pendientes',
            labelled('Cantidad de registros', forceCount),
            el('div', { className: 'button-row' }, forceButton),
            forceStatusNode,
        ),
    );
    container.replaceChildren(
        el('div', { className: 'log-layout' }, tableCard, side),
        chartView.card,
    );

    // The table scrolls within the height of the side column, and at least 200 px.
    const fitTable = (): void => {
        scroller.style.maxHeight = `${String(Math.max(MIN_TABLE_HEIGHT, side.offsetHeight))}px`;
        scroller.style.height = scroller.style.maxHeight;
    };
    fitTable();
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(fitTable) : null;
    observer?.observe(side);

    // ----- painting ------------------------------------------------------------------------

    const paintRows = (entries: readonly LogEntry[]): void => {
        if (entries.length === 0) {
            rows.replaceChildren(emptyTableRow('Sin registros.', 4));
            return;
        }
        const newestFirst = [...entries].sort((a, b) => b.index - a.index);
        rows.replaceChildren(
            ...newestFirst.map((e) =>
                el(
                    'tr',
                    {},
                    el('td', { text: String(e.index + 1) }),
                    el('td', { text: e.name }),
                    el('td', { text: e.value }),
                    el('td', { text: e.time }),
                ),
            ),
        );
    };

    const paintPager = (shown: number): void => {
        const pages = pageCount(shown, LOG_PAGE_SIZE);
        pageInput.value = String(page);
        setText(totalPages, String(pages));
        prev.disabled = page <= 1;
        next.disabled = page >= pages;
    };

    // ----- actions -------------------------------------------------------------------------

    const load = async (): Promise<void> => {
        status('Cargando…');
        try {
            const logStatus = readLogStatus(await session.getLogStatus());
            if (!isAlive()) return;
            total = logStatus.total;
            setText(totalValue.value, String(logStatus.total));
            setText(pendingValue.value, String(logStatus.pending));
            setText(totalLabel, `${String(total)} registros`);
            // A filtered table pages through the selection read for the chart.
            const selected = chartView.tableSelection();
            const shown = selected?.length ?? total;
            page = clampPage(page, shown, LOG_PAGE_SIZE);
            const span = pageSpan(shown, page, LOG_PAGE_SIZE);
            let entries: LogEntry[];
            if (selected !== null) entries = selected.slice(span.from, span.from + span.count);
            else if (span.count === 0) entries = [];
            else entries = readLogEntries(await session.getLogRange(span.from, span.count));
            if (!isAlive()) return;
            paintRows(entries);
            paintPager(shown);
            passingNote(status, statusNode, 'Listo', isAlive);
        } catch (failure: unknown) {
            if (isAlive()) status(friendlyWithRaw(failure), 'err');
        }
    };

    const goTo = async (target: number): Promise<void> => {
        page = target;
        await load();
    };

    pageInput.addEventListener('keydown', (event) => {
        if (event.key === 'Enter') {
            event.preventDefault();
            pageInput.blur();
        }
    });
    pageInput.addEventListener('blur', () => {
        const shown = chartView.tableSelection()?.length ?? total;
        const wanted = typedPage(pageInput.value, pageCount(shown, LOG_PAGE_SIZE));
        if (wanted !== null && wanted !== page) {
            void goTo(wanted);
        } else {
            pageInput.value = String(page);
        }
    });

    const exportButtons = [downloadRange, downloadAll, clear];
    const exportEntries = async (first: number, last: number, name: string): Promise<void> => {
        const n = last - first + 1;
        for (const b of exportButtons) b.disabled = true;
        status(`Descargando 0 / ${String(n)}…`);
        try {
            const lines = await readLogCsvLines(first, n, (read, count) => {
                if (isAlive()) status(`Descargando ${String(read)} / ${String(count)}…`);
            });
            if (!isAlive()) return;
            const csv = logCsvOfLines(lines);
            const path = await saveTextFile(name, { name: 'CSV', extension: 'csv' }, csv.text);
            if (!isAlive()) return;
            if (path === null) {
                status('');
            } else {
                passingNote(status, statusNode, 'Descargado', isAlive);
            }
        } catch (failure: unknown) {
            if (isAlive()) status(friendlyWithRaw(failure), 'err');
        } finally {
            for (const b of exportButtons) b.disabled = false;
        }
    };

    const exportRange = async (): Promise<void> => {
        const first = Number(from.value) - 1;
        const last = Number(to.value) - 1;
        const valid =
            Number.isInteger(first) &&
            Number.isInteger(last) &&
            first >= 0 &&
            first <= last &&
            last < total;
        if (!valid) {
            status('Intervalo inválido', 'err');
            return;
        }
        await exportEntries(first, last, rangeFileName(first, last));
    };

    const exportAll = async (): Promise<void> => {
        if (total === 0) {
            status('Sin registros', 'err');
            return;
        }
        await exportEntries(0, total - 1, WHOLE_LOG_FILE_NAME);
    };

    const clearAll = async (): Promise<void> => {
        const confirmed = await confirmWithLabels(
            '¿Borrar todo el log del equipo? Esta acción no se puede deshacer.',
            { title: 'Borrar log', cancelLabel: 'Cancelar', confirmLabel: 'Borrar' },
        );
        if (!confirmed || !isAlive()) return;
        status('Borrando…');
        try {
            await session.clearLog();
            forgetLogEntries();
            if (!isAlive()) return;
            page = 1;
            await load();
            if (isAlive()) passingNote(status, statusNode, 'Borrado', isAlive);
        } catch (failure: unknown) {
            if (isAlive()) status(friendlyWithRaw(failure), 'err');
        }
    };

    const forcePending = async (): Promise<void> => {
        const count = Number(forceCount.value);
        if (forceCount.value.trim() === '' || !Number.isFinite(count) || count < 1) {
            forceStatus('Cantidad inválida', 'err');
            return;
        }
        const confirmed = await confirmWithLabels(
            `Se van a volver a marcar como pendientes de envío los últimos ${String(count)} ` +
                'registros del log, y el equipo va a reintentar enviarlos al servidor. ' +
                'Usalo solo si sabés que esos registros no llegaron. ¿Continuar?',
            { title: 'Forzar pendientes', cancelLabel: 'Cancelar', confirmLabel: 'Continuar' },
        );
        if (!confirmed || !isAlive()) return;
        forceStatus('Enviando…');
        try {
            await session.resendLog(count);
            if (!isAlive()) return;
            await load();
            if (isAlive()) passingNote(forceStatus, forceStatusNode, 'Aplicado', isAlive);
        } catch (failure: unknown) {
            if (isAlive()) forceStatus(friendlyWithRaw(failure), 'err');
        }
    };

    void load();

    return () => {
        alive = false;
        observer?.disconnect();
        chartView.destroy();
    };
}
