/**
 * The dialog that adds or edits one local calendar event. It checks the fields and gives
 * the event to its caller; messages go to the page's status line.
 */
import { button, el, iconButton } from '../../shell/dom';
import { ICONS } from '../../shell/icons';
import { openModal, type Modal } from '../../shell/modal';
import {
    localDateField,
    localDateTimeField,
    secondsOfLocalDate,
    secondsOfLocalDateTime,
    storedValue,
    valueProblem,
    valueTypeOf,
    type CalendarVariable,
    type LocalEvent,
} from './calendarRecords';

export const CUSTOM_PERIOD_DEFAULT = 2;

export interface EventDialogOptions {
    /** The calendar variables that exist now. */
    readonly variables: readonly CalendarVariable[];
    /** The event being edited, or null for a new one. */
    readonly event: LocalEvent | null;
    /** An error for the page's status line. */
    readonly fail: (message: string) => void;
    /** A checked event; returns false when it cannot be taken (the dialog stays open). */
    readonly save: (event: LocalEvent) => boolean;
}

type Frequency = 'daily' | 'weekly' | 'custom' | null;

function field(label: string, id: string, control: HTMLElement): HTMLElement {
    return el(
        'div',
        { className: 'field' },
        el('label', { text: label, attrs: { for: id } }),
        control,
    );
}

export function openEventDialog(options: EventDialogOptions): Modal {
    const editing = options.event;
    const modal = openModal({
        id: 'ev-dialog',
        title: editing === null ? 'Agregar evento' : 'Editar evento',
        wide: true,
        onEscape: () => {
            modal.close();
        },
    });
    modal.card.classList.add('ev-dialog');

    const variable = el('select', { id: 'ev-variable' });
    const none = el('option', { text: '' });
    none.value = '';
    const sorted = [...options.variables].sort((a, b) => a.name.localeCompare(b.name));
    variable.append(
        none,
        ...sorted.map((v) => {
            const option = el('option', {
                text: `${v.name} (${valueTypeOf(v.varType) === 'float' ? 'float' : 'entero'})`,
            });
            option.value = String(v.address);
            return option;
        }),
    );
    const value = el('input', { id: 'ev-value', type: 'number' });
    value.step = 'any';
    const start = el('input', { id: 'ev-start', type: 'datetime-local' });
    const end = el('input', { id: 'ev-end', type: 'datetime-local' });
    const recurrent = el('input', { id: 'ev-recurrent', type: 'checkbox' });
    const daily = button('Diario', { id: 'ev-freq-daily', className: 'seg' });
    const weekly = button('Semanal', { id: 'ev-freq-weekly', className: 'seg' });
    const custom = button('Personalizado', { id: 'ev-freq-custom', className: 'seg' });
    const period = el('input', { id: 'ev-period', type: 'number' });
    period.min = '1';
    period.step = '1';
    period.value = String(CUSTOM_PERIOD_DEFAULT);
    const periodField = field('Cada cuántos días', 'ev-period', period);
    const until = el('input', { id: 'ev-until', type: 'date' });
    const recurrence = el(
        'div',
        { className: 'ev-recurrence' },
        el(
            'div',
            { className: 'field' },
            el('span', { className: 'field-label', text: 'Frecuencia' }),
            el('div', { className: 'seg-group', attrs: { role: 'group' } }, daily, weekly, custom),
        ),
        periodField,
        field('Repetir hasta', 'ev-until', until),
        el('p', { className: 'ev-note', text: 'Vacío = se repite para siempre, sin límite.' }),
    );

    let frequency: Frequency = null;
    const showFrequency = (): void => {
        daily.classList.toggle('active', frequency === 'daily');
        weekly.classList.toggle('active', frequency === 'weekly');
        custom.classList.toggle('active', frequency === 'custom');
        periodField.hidden = frequency !== 'custom';
    };
    const showRecurrence = (): void => {
        recurrence.hidden = !recurrent.checked;
        showFrequency();
    };
    const choose = (next: Frequency) => () => {
        frequency = next;
        showFrequency();
    };
    daily.addEventListener('click', choose('daily'));
    weekly.addEventListener('click', choose('weekly'));
    custom.addEventListener('click', choose('custom'));
    recurrent.addEventListener('change', () => {
        if (recurrent.checked && frequency === null) frequency = 'daily';
        if (!recurrent.checked) frequency = null;
        showRecurrence();
    });

    if (editing !== null) {
        variable.value = String(editing.address);
        value.value = String(editing.value);
        start.value = localDateTimeField(editing.tsStart);
        end.value = localDateTimeField(editing.tsEnd);
        recurrent.checked = editing.periodDays > 0;
        if (editing.periodDays === 1) frequency = 'daily';
        else if (editing.periodDays === 7) frequency = 'weekly';
        else if (editing.periodDays > 0) {
            frequency = 'custom';
            period.value = String(editing.periodDays);
        }
        if (editing.recurrenceEnd !== 0) until.value = localDateField(editing.recurrenceEnd);
    }
    showRecurrence();

    const note = el(
        'p',
        { className: 'ev-note' },
        'Inicio/Fin definen el horario de cada ocurrencia (ej: 14:00→16:00). Si es recurrente, esa misma franja se repite en ',
        el('strong', { text: 'cada' }),
        ' ciclo.',
    );
    const close = iconButton('✕', ICONS.close, {
        className: 'icon-close',
        title: 'Cerrar',
        attrs: { 'aria-label': 'Cerrar' },
    });
    close.addEventListener('click', () => {
        modal.close();
    });
    modal.backdrop.addEventListener('mousedown', (event) => {
        if (event.target === modal.backdrop) modal.close();
    });
    modal.card.append(close);
    modal.body.append(
        el(
            'div',
            { className: 'ev-form' },
            field('Variable', 'ev-variable', variable),
            field('Valor', 'ev-value', value),
            el(
                'div',
                { className: 'field-pair' },
                field('Inicio', 'ev-start', start),
                field('Fin', 'ev-end', end),
            ),
            note,
            el(
                'label',
                { className: 'switch' },
                recurrent,
                el('span', { className: 'switch-track' }),
                el('span', { text: 'Evento recurrente' }),
            ),
            recurrence,
        ),
    );

    const save = (): void => {
        const chosen = options.variables.find((v) => String(v.address) === variable.value);
        if (chosen === undefined) {
            options.fail('Elegí una variable');
            return;
        }
        const tsStart = secondsOfLocalDateTime(start.value);
        const tsEnd = secondsOfLocalDateTime(end.value);
        if (tsStart === null || tsEnd === null) {
            options.fail('Completá fecha/hora de inicio y fin');
            return;
        }
        if (tsEnd <= tsStart) {
            options.fail('El fin debe ser posterior al inicio');
            return;
        }
        const number = value.value.trim() === '' ? Number.NaN : Number(value.value);
        if (!Number.isFinite(number)) {
            options.fail('Ingresá un valor numérico');
            return;
        }
        const type = valueTypeOf(chosen.varType);
        const problem = valueProblem(number, type);
        if (problem !== null) {
            options.fail(problem);
            return;
        }
        let periodDays = 0;
        if (recurrent.checked) {
            if (frequency === 'weekly') periodDays = 7;
            else if (frequency === 'custom') {
                const n = Number(period.value);
                if (!Number.isInteger(n) || n < 1 || n > 0xffff) {
                    options.fail('Ingresá cada cuántos días (un número entero de 1 o más)');
                    return;
                }
                periodDays = n;
            } else periodDays = 1;
        }
        const untilSeconds = recurrent.checked ? secondsOfLocalDate(until.value) : null;
        const ok = options.save({
            tsStart,
            tsEnd,
            address: chosen.address,
            value: storedValue(number, type),
            periodDays,
            recurrenceEnd: untilSeconds ?? 0,
        });
        if (ok) modal.close();
    };

    const cancel = button('Cancelar', { id: 'btn-ev-cancel' }, () => {
        modal.close();
    });
    const confirm = button('Guardar evento', { id: 'btn-ev-save', className: 'primary' }, save);
    modal.actions.append(cancel, confirm);
    modal.focus(variable);
    return modal;
}
