/**
 * The "Visualizador de variables" card: the chosen rows with live values, the selection
 * dialog, the enlarged table and inline writes.
 */
import { session } from '../../../session';
import { button, el, iconButton, setText } from '../../../shell/dom';
import { ICONS } from '../../../shell/icons';
import { openModal, type Modal } from '../../../shell/modal';
import { readStored, writeStored } from '../../../shell/storage';
import { startPeriodic, type PeriodicTask } from '../../shared/periodic';
import { openTrendDialog, type TrendDialog } from '../../shared/trendDialog';
import type { SampleStore } from '../../shared/trendSeries';
import { formatValue } from './format';
import {
    addressText,
    GROUPS,
    groupRows,
    requestEntry,
    typeCode,
    type GroupKey,
    type ViewerModel,
    type ViewerRow,
} from './rows';
import { shownNumber, viewerSamples, viewerDefs } from './viewerTrend';

export const STICKY_PREFIX = 'rtu_script_sticky_';
export const STICKY_SYS_PREFIX = 'rtu_script_sticky_sys_';
export const DATE_PREFIX = 'rtu_script_datefmt_';
export const REREAD_DELAY_MS = 50;

export function readPeriodMs(kind: string | null): number {
    return kind === 'tcp' ? 1000 : 3000;
}

function readNames(key: string): Set<string> {
    try {
        const parsed: unknown = JSON.parse(readStored(key) ?? '[]');
        return new Set(Array.isArray(parsed) ? parsed.filter((v) => typeof v === 'string') : []);
    } catch {
        return new Set();
    }
}

function writeNames(key: string, names: Set<string>): void {
    writeStored(key, JSON.stringify([...names]));
}

const byName = (a: ViewerRow, b: ViewerRow): number => a.name.localeCompare(b.name);

/** The rows of the table: selected script rows, then selected system rows, each by name. */
export function tableRows(
    model: ViewerModel,
    script: Set<string>,
    system: Set<string>,
): ViewerRow[] {
    return [
        ...(model.script ?? []).filter((r) => script.has(r.name)).sort(byName),
        ...model.system.filter((r) => system.has(r.name)).sort(byName),
    ];
}

/** A value read for a row: a number, or "?" when the answer had none for it. */
type Reading = number | '?';

interface Cells {
    row: ViewerRow;
    /** The decimal cell (it holds the field while the value is edited) and its value's box. */
    decimal: HTMLElement;
    value: HTMLElement;
    hex: HTMLElement | null;
}

export interface ViewerOptions {
    identity: string;
    /** Connected modes read values; offline shows "—". */
    connected: boolean;
    periodMs: number;
    /** Hours east of UTC, for dates of shared variables. */
    timezone(): number;
}

export class VariableViewer {
    readonly card: HTMLElement;
    private readonly body: HTMLElement;
    private model: ViewerModel;
    private readonly script: Set<string>;
    private readonly system: Set<string>;
    private readonly dates: Set<string>;
    private readonly values = new Map<string, Reading>();
    private cells: Cells[] = [];
    private dialogCells: Cells[] = [];
    private enlarged: { modal: Modal; body: HTMLElement } | null = null;
    private chooser: Modal | null = null;
    private trend: TrendDialog | null = null;
    private readonly samples: SampleStore;
    private reading = false;
    private remembered = false;
    private visible = true;
    private readonly observer: IntersectionObserver | null;
    private timer: PeriodicTask | null = null;
    private rereadTimer: ReturnType<typeof setTimeout> | undefined;
    private alive = true;

    /** Read through a method: every await may have seen the page unmounted. */
    private gone(): boolean {
        return !this.alive;
    }

    constructor(
        model: ViewerModel,
        private readonly options: ViewerOptions,
    ) {
        this.model = model;
        this.script = readNames(STICKY_PREFIX + options.identity);
        this.system = readNames(STICKY_SYS_PREFIX + options.identity);
        this.dates = readNames(DATE_PREFIX + options.identity);
        this.samples = viewerSamples(options.periodMs);
        this.body = el('div', { id: 'sc-viewer-body', className: 'sc-viewer-body' });
        this.card = el(
            'section',
            { className: 'card sc-viewer' },
            el(
                'div',
                { className: 'card-head' },
                el('h3', { className: 'card-title', text: 'Visualizador de variables' }),
                el(
                    'span',
                    { className: 'card-tools' },
                    iconButton(
                        '☑',
                        ICONS.choose,
                        { id: 'btn-viewer-choose', className: 'small', title: 'Elegir variables' },
                        () => {
                            this.openChooser();
                        },
                    ),
                    button(
                        'Tendencia',
                        {
                            id: 'btn-viewer-trend',
                            className: 'small',
                            title: 'Gráfico de las variables seleccionadas (hasta 8)',
                        },
                        () => {
                            this.openTrend();
                        },
                    ),
                    iconButton(
                        '⤢',
                        ICONS.expand,
                        { id: 'btn-viewer-expand', className: 'small', title: 'Ampliar tabla' },
                        () => {
                            this.openEnlarged();
                        },
                    ),
                ),
            ),
            this.body,
        );
        this.observer =
            typeof IntersectionObserver === 'function'
                ? new IntersectionObserver((entries) => {
                      for (const entry of entries) this.visible = entry.isIntersecting;
                      if (this.visible) this.requestRead();
                  })
                : null;
        this.observer?.observe(this.body);
        this.redraw();
    }

    /** Starts the periodic reading (connected modes). */
    start(): void {
        if (!this.options.connected || this.timer !== null) return;
        this.timer = startPeriodic(
            this.options.periodMs,
            () => {
                this.requestRead();
                return Promise.resolve();
            },
            { ignoreExport: true },
        );
    }

    setModel(model: ViewerModel): void {
        this.model = model;
        this.redraw();
    }

    get selectedRows(): ViewerRow[] {
        return tableRows(this.model, this.script, this.system);
    }

    // ----- tables ------------------------------------------------------------------------------

    private valueText(row: ViewerRow): { decimal: string; hex: string } {
        const reading = this.values.get(row.name);
        if (reading === undefined) {
            const wait = this.options.connected ? '…' : '—';
            return { decimal: wait, hex: wait };
        }
        if (reading === '?') return { decimal: '?', hex: '?' };
        return formatValue(row, reading, {
            asDate: this.dates.has(row.name),
            timezone: this.options.timezone(),
        });
    }

    private buildTable(full: boolean): { table: HTMLElement; cells: Cells[] } {
        const rows = this.selectedRows;
        if (rows.length === 0) {
            return {
                table: el('p', {
                    className: 'sc-viewer-empty',
                    text: 'Seleccioná variables abajo para verlas acá.',
                }),
                cells: [],
            };
        }
        const heads = full
            ? ['Nombre', 'Tipo', 'Dirección', 'Decimal', 'Hex']
            : ['Nombre', 'Decimal'];
        const tbody = el('tbody');
        const cells: Cells[] = [];
        for (const row of rows) {
            const text = this.valueText(row);
            // In the card each value is a box of its own size: a new text lays out that box
            // alone, not the table around it.
            const value = el('span', { className: 'sc-viewer-val', text: text.decimal });
            const decimal = el('td', { className: 'sc-viewer-dec' }, value);
            const hex = full ? el('td', { className: 'sc-viewer-hex', text: text.hex }) : null;
            const editable = !row.readOnly && row.qualifier !== 'shared' && !row.system;
            if (editable && this.options.connected) {
                decimal.classList.add('editable');
                decimal.addEventListener('click', () => {
                    this.edit(row, decimal, value);
                });
            }
            tbody.append(
                el(
                    'tr',
                    { dataset: { name: row.name } },
                    el('td', { className: 'sc-viewer-name', text: row.name }),
                    full ? el('td', { text: row.type }) : null,
                    full ? el('td', { text: addressText(row) }) : null,
                    decimal,
                    hex,
                ),
            );
            cells.push({ row, decimal, value, hex });
        }
        const table = el(
            'table',
            { className: 'sc-viewer-table' },
            el('thead', {}, el('tr', {}, ...heads.map((h) => el('th', { text: h })))),
            tbody,
        );
        return { table, cells };
    }

    private redraw(): void {
        const card = this.buildTable(false);
        this.body.replaceChildren(card.table);
        this.cells = card.cells;
        if (this.enlarged !== null) {
            const big = this.buildTable(true);
            this.enlarged.body.replaceChildren(big.table);
            this.dialogCells = big.cells;
        }
        this.trend?.chart.setDefs(viewerDefs(this.selectedRows));
        this.requestRead();
    }

    /** Writes the values that changed into their cells' text nodes; equal ones are left alone. */
    private repaintValues(): void {
        for (const c of [...this.cells, ...this.dialogCells]) {
            const text = this.valueText(c.row);
            // While the value is edited its cell holds the field instead.
            if (c.value.parentNode === c.decimal) setText(c.value, text.decimal);
            if (c.hex !== null) setText(c.hex, text.hex);
        }
    }

    // ----- reading -----------------------------------------------------------------------------

    /** Reads the shown rows now, or as soon as the running read ends. */
    requestRead(): void {
        if (this.gone() || !this.options.connected) return;
        if (!this.visible && this.enlarged === null && this.trend === null) return;
        if (this.reading || session.exportInProgress) {
            this.remembered = true;
            return;
        }
        void this.read();
    }

    private async read(): Promise<void> {
        const seen = new Set<string>();
        const rows: ViewerRow[] = [];
        for (const c of [...this.cells, ...this.dialogCells]) {
            if (!seen.has(c.row.name) && Number.isFinite(c.row.address)) {
                seen.add(c.row.name);
                rows.push(c.row);
            }
        }
        if (rows.length === 0) return;
        this.reading = true;
        this.remembered = false;
        try {
            const answer = await session.debugVariables(rows.map(requestEntry));
            if (this.gone()) return;
            const list = Array.isArray(answer) ? answer : [];
            const sample = new Map<string, number | null>();
            rows.forEach((row, i) => {
                const v: unknown = list[i];
                const ok = typeof v === 'number' && Number.isFinite(v);
                this.values.set(row.name, ok ? v : '?');
                sample.set(row.name, ok ? shownNumber(row, v) : null);
            });
            this.samples.add(Date.now(), sample);
            this.repaintValues();
        } catch {
            // A failed read changes no cell; the trend shows a gap there. The next tick tries again.
            if (!this.gone())
                this.samples.addFailure(
                    Date.now(),
                    rows.map((r) => r.name),
                );
        } finally {
            this.trend?.chart.refresh();
            this.reading = false;
            if (!this.gone() && this.takeRemembered()) {
                clearTimeout(this.rereadTimer);
                this.rereadTimer = setTimeout(() => {
                    this.requestRead();
                }, REREAD_DELAY_MS);
            }
        }
    }

    /** A request that came while the read ran (cleared by taking it). */
    private takeRemembered(): boolean {
        const was = this.remembered;
        this.remembered = false;
        return was;
    }

    // ----- editing -----------------------------------------------------------------------------

    private edit(row: ViewerRow, cell: HTMLElement, box: HTMLElement): void {
        if (cell.querySelector('input') !== null) return;
        const old = box.textContent;
        const input = el('input', { type: 'text', className: 'sc-viewer-input' });
        input.value = old;
        cell.replaceChildren(input);
        input.focus();
        input.select();
        let done = false;
        const finish = (commit: boolean): void => {
            if (done) return;
            done = true;
            const typed = input.value.trim();
            const hadFocus = document.activeElement === input;
            setText(box, old);
            cell.replaceChildren(box);
            // The field goes away: inside a dialog, its card keeps the focus (and Escape).
            if (hadFocus) cell.closest<HTMLElement>('[role="dialog"]')?.focus();
            if (!commit) return;
            const value = typed === '' ? Number.NaN : Number(typed);
            if (!Number.isFinite(value)) return;
            if (row.bit >= 0 && value !== 0 && value !== 1) return;
            setText(box, '…');
            void this.write(row, value, typed, old, box);
        };
        input.addEventListener('keydown', (event) => {
            if (event.key === 'Enter') {
                event.preventDefault();
                finish(true);
            } else if (event.key === 'Escape') {
                // Restores the text only; the dialog around it stays open.
                event.preventDefault();
                event.stopPropagation();
                finish(false);
            }
        });
        input.addEventListener('blur', () => {
            finish(true);
        });
    }

    private async write(
        row: ViewerRow,
        value: number,
        typed: string,
        old: string,
        box: HTMLElement,
    ): Promise<void> {
        try {
            await session.debugWriteVariable(
                row.address,
                typeCode(row.type),
                value,
                row.bit >= 0 ? row.bit : undefined,
            );
            if (!this.gone()) setText(box, typed);
        } catch {
            if (!this.gone()) setText(box, old);
        }
    }

    // ----- dialogs -----------------------------------------------------------------------------

    private openEnlarged(): void {
        if (this.enlarged !== null) return;
        const modal = openModal({
            title: 'Variables seleccionadas',
            wide: true,
            onEscape: () => {
                this.closeEnlarged();
            },
        });
        modal.card.id = 'sc-viewer-dialog';
        const body = el('div', { className: 'sc-viewer-dialog-body' });
        modal.body.append(body);
        modal.actions.append(
            button('Cerrar', { className: 'primary' }, () => {
                this.closeEnlarged();
            }),
        );
        this.enlarged = { modal, body };
        this.redraw();
    }

    private openTrend(): void {
        if (this.trend !== null && !this.trend.closed) return;
        this.trend = openTrendDialog(
            'Tendencia',
            'sc-viewer-trend',
            {
                store: this.samples,
                defs: viewerDefs(this.selectedRows),
                timezone: () => this.options.timezone(),
                live: true,
                csvName: 'tendencia-variables.csv',
            },
            () => {
                this.trend = null;
            },
        );
    }

    private closeEnlarged(): void {
        this.enlarged?.modal.close();
        this.enlarged = null;
        this.dialogCells = [];
    }

    private store(): void {
        writeNames(STICKY_PREFIX + this.options.identity, this.script);
        writeNames(STICKY_SYS_PREFIX + this.options.identity, this.system);
        writeNames(DATE_PREFIX + this.options.identity, this.dates);
    }

    private openChooser(): void {
        if (this.chooser !== null) return;
        const modal = openModal({
            title: 'Selección de variables a visualizar',
            wide: true,
            onEscape: () => {
                close();
            },
        });
        modal.card.id = 'sc-viewer-chooser';
        this.chooser = modal;
        const close = (): void => {
            modal.close();
            this.chooser = null;
        };
        let group: GroupKey = 'named';
        const tabs = el('div', { className: 'sc-var-tabs', attrs: { role: 'tablist' } });
        const filter = el('input', {
            type: 'text',
            className: 'sc-var-filter',
            attrs: { placeholder: 'Filtrar variables…' },
        });
        const list = el('div', { className: 'sc-var-list' });
        const setFor = (row: ViewerRow): Set<string> =>
            row.source === 'system' ? this.system : this.script;

        const paintTabs = (): void => {
            tabs.replaceChildren(
                ...GROUPS.map((g) => {
                    const rows = groupRows(this.model, g.key);
                    const n = rows.filter((r) => setFor(r).has(r.name)).length;
                    const tab = button(
                        n > 0 ? `${g.title} (${String(n)})` : g.title,
                        {
                            className: g.key === group ? 'sc-var-tab active' : 'sc-var-tab',
                            dataset: { group: g.key },
                        },
                        () => {
                            group = g.key;
                            paint();
                        },
                    );
                    return tab;
                }),
            );
        };

        const paintList = (): void => {
            if (this.model.script === null && group !== 'system') {
                list.replaceChildren(
                    el('p', {
                        className: 'sc-var-empty',
                        text: 'Compilá el script para ver las variables.',
                    }),
                );
                return;
            }
            const rows = [...groupRows(this.model, group)].sort(byName);
            if (rows.length === 0) {
                list.replaceChildren(
                    el('p', {
                        className: 'sc-var-empty',
                        text: 'No hay variables en esta categoría.',
                    }),
                );
                return;
            }
            const needle = filter.value.toLowerCase();
            list.replaceChildren(
                ...rows.map((row) => {
                    const set = setFor(row);
                    const box = el('input', { type: 'checkbox' });
                    box.checked = set.has(row.name);
                    const badges: HTMLElement[] = [];
                    if (row.qualifier !== 'none') {
                        badges.push(
                            el('span', {
                                className: `sc-var-badge sc-var-qual-${row.qualifier}`,
                                text: row.qualifier,
                            }),
                        );
                    }
                    if (row.queryRead || row.queryWrite)
                        badges.push(el('span', { className: 'sc-var-badge', text: 'query' }));
                    if (row.source === 'alias')
                        badges.push(el('span', { className: 'sc-var-badge', text: 'alias' }));
                    const clock =
                        row.dateKind !== null
                            ? iconButton(
                                  '🕒',
                                  ICONS.clock,
                                  {
                                      className: this.dates.has(row.name)
                                          ? 'small sc-var-date active'
                                          : 'small sc-var-date',
                                      title: 'Mostrar como fecha/hora',
                                  },
                                  (event) => {
                                      event.stopPropagation();
                                      if (this.dates.has(row.name)) this.dates.delete(row.name);
                                      else this.dates.add(row.name);
                                      this.store();
                                      paint();
                                      this.redraw();
                                  },
                              )
                            : null;
                    const line = el(
                        'div',
                        {
                            className: 'sc-var-row',
                            dataset: { name: row.name },
                            hidden: needle !== '' && !row.name.toLowerCase().includes(needle),
                        },
                        box,
                        el('span', { className: 'sc-var-name', text: row.name }),
                        el('span', { className: 'sc-var-type' }, ...badges, row.type),
                        clock,
                    );
                    const toggle = (): void => {
                        if (set.has(row.name)) set.delete(row.name);
                        else set.add(row.name);
                        this.store();
                        paint();
                        this.redraw();
                    };
                    line.addEventListener('click', (event) => {
                        if (event.target !== box) toggle();
                    });
                    box.addEventListener('change', toggle);
                    return line;
                }),
            );
        };

        // Repainting replaces the control that was clicked; the same control of the new
        // list takes the focus, or the card, so that Escape still reaches the dialog.
        const paint = (): void => {
            const focused = document.activeElement;
            const rowName =
                focused instanceof HTMLElement
                    ? focused.closest<HTMLElement>('.sc-var-row')?.dataset.name
                    : undefined;
            const control =
                focused instanceof HTMLElement && focused.classList.contains('sc-var-date')
                    ? '.sc-var-date'
                    : 'input';
            const tabGroup =
                focused instanceof HTMLElement && focused.classList.contains('sc-var-tab')
                    ? group
                    : undefined;
            paintTabs();
            paintList();
            if (modal.card.contains(document.activeElement)) return;
            const row = [...list.querySelectorAll<HTMLElement>('.sc-var-row')].find(
                (r) => r.dataset.name === rowName,
            );
            const tab = [...tabs.querySelectorAll<HTMLElement>('.sc-var-tab')].find(
                (t) => t.dataset.group === tabGroup,
            );
            modal.focus(row?.querySelector<HTMLElement>(control) ?? tab ?? modal.card);
        };
        filter.addEventListener('input', paintList);
        const setAll = (on: boolean): void => {
            for (const row of groupRows(this.model, group)) {
                if (on) setFor(row).add(row.name);
                else setFor(row).delete(row.name);
            }
            this.store();
            paint();
            this.redraw();
        };
        modal.body.append(
            tabs,
            el(
                'div',
                { className: 'sc-var-tools' },
                button('Seleccionar todas', { className: 'small' }, () => {
                    setAll(true);
                }),
                button('Deseleccionar todas', { className: 'small' }, () => {
                    setAll(false);
                }),
                filter,
            ),
            list,
        );
        modal.actions.append(button('Cerrar', { className: 'primary' }, close));
        paint();
    }

    destroy(): void {
        this.alive = false;
        this.timer?.stop();
        clearTimeout(this.rereadTimer);
        this.observer?.disconnect();
        this.closeEnlarged();
        this.trend?.close();
        this.chooser?.close();
        this.chooser = null;
    }
}
