/**
 * Calendar ("Calendario"): the calendar mode and the local events that set the script's
 * calendar variables. Edits stay in the page until "Aplicar" ("Guardar" offline) writes the
 * script module back with every other field as it was loaded.
 */
import { asNumber, asObject, cloneJson, type JsonObject } from '../../model/json';
import { session } from '../../session';
import { button, el, iconButton } from '../../shell/dom';
import { ICONS } from '../../shell/icons';
import type { Modal } from '../../shell/modal';
import { fillOptions, showFailure, statusLine } from '../../shell/ui';
import {
    MAX_LOCAL_EVENTS,
    decodeLocalEvent,
    encodeLocalEvent,
    localDateTimeText,
    readCalendarVariables,
    recurrenceText,
    valueText,
    valueTypeOf,
    type CalendarVariable,
    type LocalEvent,
    type ValueType,
} from './calendarRecords';
import { PageChanges } from '../shared/pageChanges';
import { openEventDialog } from './eventDialog';
import './eventos.css';

export const STATUS_NOTE_MS = 2500;

export const CALENDAR_MODES = [
    [0, 'Deshabilitado'],
    [1, 'Nube (ThingsBoard / MQTT)'],
    [2, 'Local'],
] as const;

/** One row of the list: an event, or a stored record that is not one (kept as it was). */
type Row =
    | { readonly kind: 'event'; event: LocalEvent }
    | { readonly kind: 'damaged'; readonly record: unknown; readonly reason: string };

export function mount(container: HTMLElement): () => void {
    let alive = true;
    const gone = (): boolean => !alive;
    let loaded: JsonObject | null = null;
    let variables = new Map<number, CalendarVariable>();
    let rows: Row[] = [];
    let dialog: Modal | null = null;
    /** What the user changed and has not applied: the mode and the list of events. */
    let changes: PageChanges | null = null;
    let noteTimer: ReturnType<typeof setTimeout> | undefined;
    const offline = session.kind === 'offline';

    // ----- layout --------------------------------------------------------------------------

    const mode = el('select', { id: 'cal-mode' });
    fillOptions(mode, CALENDAR_MODES, 0);
    const addButton = button('+ Agregar evento', {
        id: 'btn-add-event',
        className: 'primary small',
    });
    addButton.disabled = true;
    const fullText = `Máximo ${String(MAX_LOCAL_EVENTS)} eventos locales`;
    // Says why "+ Agregar evento" is disabled once the list is full.
    const fullNote = el('span', {
        id: 'ev-full',
        className: 'ev-full',
        text: fullText,
        hidden: true,
    });
    const hint = el(
        'p',
        { className: 'ev-hint', hidden: true },
        'No hay variables tipo ',
        el('code', { text: 'calendar' }),
        ' definidas en el script. Definí al menos una (pestaña Script → Variables → Calendar) para poder crear eventos locales.',
    );
    const body = el('tbody', { id: 'ev-rows' });
    const table = el(
        'table',
        { className: 'ev-table' },
        el(
            'thead',
            {},
            el(
                'tr',
                {},
                ...['Variable', 'Valor', 'Inicio', 'Fin', 'Repetición', ''].map((t) =>
                    el('th', { text: t }),
                ),
            ),
        ),
        body,
    );
    const reload = button('Actualizar', { id: 'btn-reload' });
    const save = button(offline ? 'Guardar' : 'Aplicar', { id: 'btn-save', className: 'primary' });
    const statusNode = el('span', { id: 'ev-status' });
    const status = statusLine(statusNode);

    container.classList.add('eventos-page');
    container.replaceChildren(
        el(
            'section',
            { className: 'card' },
            el('h3', { className: 'card-title', text: 'Modo de calendario' }),
            el('p', {
                className: 'ev-note',
                text: 'Los modos Nube y Local son excluyentes: solo una fuente de eventos está activa a la vez.',
            }),
            el(
                'div',
                { className: 'field ev-mode' },
                el('label', { text: 'Modo', attrs: { for: 'cal-mode' } }),
                mode,
            ),
        ),
        el(
            'section',
            { className: 'card' },
            el(
                'div',
                { className: 'card-head' },
                el('h3', { className: 'card-title', text: 'Eventos locales' }),
                el('div', { className: 'ev-add' }, fullNote, addButton),
            ),
            hint,
            el('div', { className: 'ev-table-wrap' }, table),
        ),
        el('div', { className: 'ev-actions' }, statusNode, reload, save),
    );

    // ----- drawing -------------------------------------------------------------------------

    const typeOf = (address: number): ValueType | null => {
        const variable = variables.get(address);
        return variable === undefined ? null : valueTypeOf(variable.varType);
    };

    const showNote = (text: string): void => {
        status(text, 'ok');
        clearTimeout(noteTimer);
        noteTimer = setTimeout(() => {
            if (alive && statusNode.textContent === text) status('');
        }, STATUS_NOTE_MS);
    };
    const fail = (failure: unknown): void => {
        clearTimeout(noteTimer);
        showFailure(status, failure);
    };

    const sortRows = (): void => {
        const events = rows.filter((r) => r.kind === 'event');
        const damaged = rows.filter((r) => r.kind === 'damaged');
        events.sort((a, b) => a.event.tsStart - b.event.tsStart);
        rows = [...events, ...damaged];
    };

    const deleteButton = (row: Row): HTMLButtonElement =>
        iconButton(
            '✕',
            ICONS.close,
            {
                className: 'icon-button ev-delete',
                title: 'Eliminar',
                attrs: { 'aria-label': 'Eliminar' },
            },
            () => {
                rows = rows.filter((r) => r !== row);
                draw();
            },
        );

    const eventRow = (row: Row & { kind: 'event' }): HTMLElement => {
        const { event } = row;
        const variable = variables.get(event.address);
        const name =
            variable === undefined
                ? el('td', {
                      className: 'muted',
                      text: `Variable eliminada (addr ${String(event.address)})`,
                  })
                : el('td', { text: variable.name });
        const actions = el('td', { className: 'ev-row-actions' });
        if (variable !== undefined) {
            actions.append(
                iconButton(
                    '✎',
                    ICONS.edit,
                    {
                        className: 'icon-button ev-edit',
                        title: 'Editar',
                        attrs: { 'aria-label': 'Editar' },
                    },
                    () => {
                        openDialog(row);
                    },
                ),
            );
        }
        actions.append(deleteButton(row));
        return el(
            'tr',
            {},
            name,
            el('td', { text: valueText(event.value, typeOf(event.address)) }),
            el('td', { text: localDateTimeText(event.tsStart) }),
            el('td', { text: localDateTimeText(event.tsEnd) }),
            el('td', { text: recurrenceText(event) }),
            actions,
        );
    };

    const damagedRow = (row: Row & { kind: 'damaged' }): HTMLElement =>
        el(
            'tr',
            { className: 'ev-damaged' },
            el('td', { attrs: { colspan: '5' }, text: `Registro dañado: ${row.reason}` }),
            el('td', { className: 'ev-row-actions' }, deleteButton(row)),
        );

    function draw(): void {
        sortRows();
        const hasVariables = variables.size > 0;
        hint.hidden = hasVariables;
        const full = rows.length >= MAX_LOCAL_EVENTS;
        addButton.disabled = !hasVariables || full;
        fullNote.hidden = !(hasVariables && full);
        if (hasVariables && full) addButton.title = fullText;
        else addButton.removeAttribute('title');
        body.replaceChildren(
            ...(rows.length === 0
                ? [
                      el(
                          'tr',
                          {},
                          el('td', {
                              className: 'muted ev-empty',
                              attrs: { colspan: '6' },
                              text: 'Sin eventos locales configurados.',
                          }),
                      ),
                  ]
                : rows.map((row) => (row.kind === 'event' ? eventRow(row) : damagedRow(row)))),
        );
        changes?.refresh();
    }

    // ----- the event dialog ----------------------------------------------------------------

    function openDialog(editing: (Row & { kind: 'event' }) | null): void {
        dialog?.close();
        dialog = openEventDialog({
            variables: [...variables.values()],
            event: editing === null ? null : { ...editing.event },
            fail,
            save: (event) => {
                if (editing !== null) {
                    editing.event = event;
                } else if (rows.length >= MAX_LOCAL_EVENTS) {
                    fail(fullText);
                    return false;
                } else {
                    rows.push({ kind: 'event', event });
                }
                status('');
                draw();
                return true;
            },
        });
    }
    addButton.addEventListener('click', () => {
        openDialog(null);
    });

    // ----- load and apply ------------------------------------------------------------------

    const load = async (): Promise<void> => {
        reload.disabled = true;
        status('Cargando…');
        try {
            const module = asObject(await session.getConfig('script'));
            if (gone()) return;
            loaded = cloneJson(module);
            variables = readCalendarVariables(module.calendar);
            const list: unknown[] = Array.isArray(module.local_calendar)
                ? module.local_calendar
                : [];
            rows = list.map((record): Row => {
                const decoded = decodeLocalEvent(record, typeOf);
                return decoded.ok
                    ? { kind: 'event', event: decoded.event }
                    : { kind: 'damaged', record, reason: decoded.reason };
            });
            const enabled = asNumber(module.enable_calendar) ?? 0;
            fillOptions(mode, CALENDAR_MODES, enabled);
            draw();
            changes?.markClean();
            showNote('Listo');
        } catch (failure: unknown) {
            if (!gone()) fail(failure);
        } finally {
            reload.disabled = false;
        }
    };

    const apply = async (): Promise<boolean> => {
        if (loaded === null) {
            fail('Primero hay que leer la configuración del equipo');
            return false;
        }
        save.disabled = true;
        status('Guardando…');
        const localCalendar = rows.map((row) =>
            row.kind === 'event'
                ? encodeLocalEvent(row.event, typeOf(row.event.address))
                : row.record,
        );
        const script: JsonObject = {
            ...cloneJson(loaded),
            local_calendar: localCalendar,
            enable_calendar: Number(mode.value),
        };
        try {
            await session.setConfig('script', { script });
            if (gone()) return true;
            loaded = script;
            changes?.markClean();
            showNote('Guardado');
            return true;
        } catch (failure: unknown) {
            if (!gone()) fail(failure);
            return false;
        } finally {
            save.disabled = false;
        }
    };

    reload.addEventListener('click', () => {
        void load();
    });
    save.addEventListener('click', () => {
        void apply();
    });

    draw();
    changes = new PageChanges({
        root: container,
        apply,
        state: () => JSON.stringify(rows),
        stateNode: () => table,
    });
    void load();

    return () => {
        alive = false;
        clearTimeout(noteTimer);
        dialog?.close();
        changes.dispose();
    };
}
