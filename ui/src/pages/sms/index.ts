/**
 * SMS page: the predefined messages (within the device's message storage) and the phone
 * numbers allowed to exchange messages, each with its incoming-messages switch.
 */
import { session } from '../../session';
import { friendlyWithRaw } from '../../session/errors';
import { button, el, iconButton } from '../../shell/dom';
import { ICONS } from '../../shell/icons';
import { fillOptions } from '../../shell/ui';
import { actionBar, card, field, statusNotes, switchControl, textInput } from '../shared/controls';
import { PageChanges } from '../shared/pageChanges';
import {
    addMessage,
    freeChars,
    MESSAGE_MAX,
    NO_ROOM,
    PHONE_COUNT,
    PHONE_MAX,
    readSms,
    smsWrapper,
    type SmsState,
} from './messages';

export function mount(container: HTMLElement): () => void {
    let alive = true;
    const state: SmsState = {
        phones: Array.from({ length: PHONE_COUNT }, () => ''),
        messages: [],
        incoming: 0,
        count: 0,
    };

    const newMessage = el('textarea', { id: 'sms-new-msg' });
    newMessage.rows = 2;
    newMessage.maxLength = MESSAGE_MAX;
    newMessage.placeholder = 'Escribir mensaje...';
    const addButton = button('Agregar', { id: 'btn-add-msg' }, () => {
        add();
    });
    const charsLeft = el('span', { id: 'sms-chars-left', className: 'field-note' });
    const list = el('div', { id: 'messages-list', className: 'message-list' });

    const countSelect = el('select', { id: 'sms-count' });
    fillOptions(
        countSelect,
        Array.from({ length: PHONE_COUNT + 1 }, (_, i) => [i, String(i)] as const),
    );
    const phonesBox = el('div', { className: 'phone-list' });

    const status = statusNotes('sms-status');
    const actions = actionBar(
        session.kind === 'offline',
        status,
        () => {
            void load();
        },
        () => {
            void save();
        },
    );

    /** What the user changed and has not applied: the fields and the list of messages. */
    let changes: PageChanges | null = null;

    const drawMessages = (): void => {
        charsLeft.textContent = `Caracteres disponibles: ${String(freeChars(state.messages))}`;
        if (state.messages.length === 0) {
            list.replaceChildren(
                el('p', { className: 'field-note', text: 'Sin mensajes predefinidos.' }),
            );
            return;
        }
        list.replaceChildren(
            ...state.messages.map((message, i) =>
                el(
                    'div',
                    { className: 'message-row' },
                    el('span', { className: 'message-number', text: String(i) }),
                    el('span', { className: 'message-text', text: message }),
                    iconButton(
                        '✕',
                        ICONS.close,
                        {
                            className: 'icon-button',
                            attrs: { 'aria-label': `Borrar mensaje ${String(i)}` },
                        },
                        () => {
                            state.messages.splice(i, 1);
                            drawMessages();
                            changes?.refresh();
                        },
                    ),
                ),
            ),
        );
    };

    const drawPhones = (): void => {
        const rows: HTMLElement[] = [];
        for (let i = 0; i < state.count; i++) {
            const phone = textInput(`sms-phone-${String(i)}`, { maxLength: PHONE_MAX });
            phone.value = state.phones[i] ?? '';
            phone.addEventListener('input', () => {
                state.phones[i] = phone.value;
            });
            const incoming = switchControl(`sms-incoming-${String(i)}`, 'Mensajes entrantes');
            incoming.input.checked = ((state.incoming >> i) & 1) === 1;
            incoming.input.addEventListener('change', () => {
                state.incoming = incoming.input.checked
                    ? state.incoming | (1 << i)
                    : state.incoming & ~(1 << i);
            });
            rows.push(
                el(
                    'div',
                    { className: 'phone-row' },
                    field(phone.id, `Celular ${String(i)}`, phone),
                    incoming.node,
                ),
            );
        }
        phonesBox.replaceChildren(...rows);
    };

    countSelect.addEventListener('change', () => {
        state.count = Number(countSelect.value);
        drawPhones();
    });

    const fill = (next: SmsState): void => {
        state.phones = next.phones;
        state.messages = next.messages;
        state.incoming = next.incoming;
        state.count = next.count;
        countSelect.value = String(state.count);
        drawPhones();
        drawMessages();
    };

    const add = (): void => {
        const result = addMessage(state.messages, newMessage.value);
        if (result.kind === 'empty') return;
        if (result.kind === 'no-room') {
            status.set(NO_ROOM, 'err');
            return;
        }
        state.messages.push(result.text);
        newMessage.value = '';
        drawMessages();
        // An earlier refusal or failure no longer describes the page.
        if (status.node.classList.contains('err')) status.set('');
        changes?.refresh();
    };

    const load = async (): Promise<void> => {
        status.set('Cargando…');
        try {
            const next = readSms(await session.getConfig('sms'));
            if (!alive) return;
            fill(next);
            changes?.markClean();
            status.note('Listo');
        } catch (failure: unknown) {
            if (alive) status.set(friendlyWithRaw(failure), 'err');
        }
    };

    const save = async (): Promise<boolean> => {
        actions.save.disabled = true;
        status.set('Guardando…');
        try {
            await session.setConfig('sms', smsWrapper(state));
            if (alive) {
                changes?.markClean();
                status.note('Guardado');
            }
            return true;
        } catch (failure: unknown) {
            if (alive) status.set(friendlyWithRaw(failure), 'err');
            return false;
        } finally {
            actions.save.disabled = false;
        }
    };

    container.classList.add('device-page', 'sms-page');
    container.replaceChildren(
        el(
            'div',
            { className: 'cards' },
            card(
                'Mensajes predefinidos',
                newMessage,
                el('div', { className: 'form-row' }, addButton, charsLeft),
                list,
            ),
            card('Números habilitados', field('sms-count', 'Cantidad', countSelect), phonesBox),
        ),
        actions.node,
    );
    fill(state);
    changes = new PageChanges({
        root: container,
        apply: save,
        state: () => JSON.stringify(smsWrapper(state)),
        stateNode: () => list,
    });
    void load();

    return () => {
        alive = false;
        status.dispose();
        changes.dispose();
    };
}
