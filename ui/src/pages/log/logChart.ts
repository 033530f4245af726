/**
 * The Log page's "Gráfico": the logged values of the chosen variables over their `unix_time`
 * within Desde … Hasta (device local time), "Exportar selección" of those entries, and the
 * same selection as a filter of the table. The whole log is read once a session (range reads
 * with a progress line) and kept; a later chart reads only the entries added since.
 */
import { session } from '../../session';
import { friendlyWithRaw } from '../../session/errors';
import { button, el, setText } from '../../shell/dom';
import { statusLine, type StatusSetter } from '../../shell/ui';
import { deviceTimezone } from '../shared/deviceTimezone';
import { logCsv } from '../shared/logCsv';
import { readLogStatus, type LogEntry } from '../shared/logRecords';
import { saveTextFile } from '../shared/saveText';
import { TrendChart } from '../shared/trendChart';
import { deviceInputValue, fromDeviceInput } from '../shared/trendSeries';
import { logChart, logNames, selectEntries, type LogSelection } from './logFilter';
import { wholeLog } from './logReads';

export const SELECTION_FILE_NAME = 'rtu-log-seleccion.csv';

export interface LogChartView {
    card: HTMLElement;
    /** Opens the view (reading the log as needed) or closes it. */
    toggle(): void;
    /** The selection the table shows, or null when the table is not filtered. */
    tableSelection(): LogEntry[] | null;
    destroy(): void;
}

function labelled(text: string, control: HTMLElement): HTMLElement {
    return el(
        'div',
        { className: 'field' },
        el('label', { text, attrs: { for: control.id } }),
        control,
    );
}

export function logChartView(alive: () => boolean, onTableFilter: () => void): LogChartView {
    const vars = el('select', { id: 'log-chart-vars', className: 'log-chart-vars' });
    vars.multiple = true;
    vars.size = 6;
    const dateFrom = el('input', { id: 'log-date-from', type: 'datetime-local' });
    const dateTo = el('input', { id: 'log-date-to', type: 'datetime-local' });
    for (const input of [dateFrom, dateTo]) input.step = '1';
    const filterTable = el('input', { id: 'log-filter-table', type: 'checkbox' });
    const exportButton = button(
        'Exportar selección',
        { id: 'btn-log-export-selection', className: 'primary' },
        () => {
            void exportSelection();
        },
    );
    const statusNode = el('div', { id: 'log-chart-status' });
    const status: StatusSetter = statusLine(statusNode);
    const countNode = el('span', { id: 'log-chart-count', className: 'muted', text: '' });
    const chartBox = el('div', { className: 'log-chart-box' });
    const card = el(
        'section',
        { id: 'log-chart-card', className: 'card log-chart-card', hidden: true },
        el(
            'div',
            { className: 'card-head' },
            el('h3', { className: 'card-title', text: 'Gráfico' }),
            el('div', { className: 'card-tools' }, countNode),
        ),
        el(
            'div',
            { className: 'log-chart-filters' },
            labelled('Variables', vars),
            el(
                'div',
                { className: 'log-chart-dates' },
                labelled('Desde', dateFrom),
                labelled('Hasta', dateTo),
                el(
                    'label',
                    { className: 'check-row' },
                    filterTable,
                    el('span', { text: 'Filtrar la tabla' }),
                ),
                el('div', { className: 'button-row' }, exportButton),
            ),
        ),
        statusNode,
        chartBox,
    );

    let entries: LogEntry[] = [];
    let hours = 0;
    let chart: TrendChart | null = null;
    let reading = false;

    const selection = (): LogSelection => ({
        names: new Set([...vars.selectedOptions].map((o) => o.value)),
        from: fromDeviceInput(dateFrom.value, hours),
        to: fromDeviceInput(dateTo.value, hours),
    });

    const chosen = (): LogEntry[] => selectEntries(entries, selection());

    const draw = (): void => {
        const picked = chosen();
        const names = [...vars.selectedOptions].map((o) => o.value);
        setText(countNode, `${String(picked.length)} registros`);
        const { store, defs } = logChart(picked, names);
        chart?.destroy();
        chart = new TrendChart({
            store,
            defs,
            timezone: () => hours,
            live: false,
            csvName: SELECTION_FILE_NAME,
            id: 'log-chart',
        });
        chartBox.replaceChildren(chart.element);
        chart.refresh();
    };

    const fill = (): void => {
        const before = new Set([...vars.selectedOptions].map((o) => o.value));
        const names = logNames(entries);
        vars.replaceChildren(
            ...names.map((name) => {
                const option = el('option', { text: name });
                option.value = name;
                option.selected = before.has(name);
                return option;
            }),
        );
        const first = vars.options[0];
        if (vars.selectedOptions.length === 0 && first !== undefined) first.selected = true;
        const oldest = entries.reduce((m, e) => Math.min(m, e.unixTime), Infinity);
        const newest = entries.reduce((m, e) => Math.max(m, e.unixTime), -Infinity);
        if (dateFrom.value === '' && Number.isFinite(oldest)) {
            dateFrom.value = deviceInputValue(oldest * 1000, hours);
        }
        if (dateTo.value === '' && Number.isFinite(newest)) {
            dateTo.value = deviceInputValue(newest * 1000, hours);
        }
    };

    const open = async (): Promise<void> => {
        if (reading) return;
        reading = true;
        status('Leyendo el log…');
        try {
            hours = await deviceTimezone();
            const total = readLogStatus(await session.getLogStatus()).total;
            if (!alive()) return;
            status(`Leyendo 0 / ${String(total)}…`);
            entries = await wholeLog(total, (read, count) => {
                if (alive()) status(`Leyendo ${String(read)} / ${String(count)}…`);
            });
            if (!alive()) return;
            status('');
            fill();
            draw();
            card.scrollIntoView({ block: 'nearest' });
            if (filterTable.checked) onTableFilter();
        } catch (failure: unknown) {
            if (alive()) status(friendlyWithRaw(failure), 'err');
        } finally {
            reading = false;
        }
    };

    const exportSelection = async (): Promise<void> => {
        const picked = chosen();
        if (picked.length === 0) {
            status('Sin registros', 'err');
            return;
        }
        try {
            const csv = logCsv(picked);
            const path = await saveTextFile(
                SELECTION_FILE_NAME,
                { name: 'CSV', extension: 'csv' },
                csv.text,
            );
            if (!alive()) return;
            if (path === null) status('');
            else status('Descargado', 'ok');
        } catch (failure: unknown) {
            if (alive()) status(friendlyWithRaw(failure), 'err');
        }
    };

    const changed = (): void => {
        draw();
        if (filterTable.checked) onTableFilter();
    };
    vars.addEventListener('change', changed);
    dateFrom.addEventListener('change', changed);
    dateTo.addEventListener('change', changed);
    filterTable.addEventListener('change', onTableFilter);

    return {
        card,
        toggle() {
            card.hidden = !card.hidden;
            if (!card.hidden) void open();
            else if (filterTable.checked) onTableFilter();
        },
        tableSelection() {
            return !card.hidden && filterTable.checked ? chosen() : null;
        },
        destroy() {
            chart?.destroy();
            chart = null;
        },
    };
}
