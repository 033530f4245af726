/**
 * The SMS module's rules: the message storage budget, the phone count and the incoming
 * mask, and the module as the page reads and writes it.
 */
import { DeviceConstants as C } from '../../generated/deviceConstants';
import { asNumber, asObject } from '../../model/json';

/** Message storage: each message costs its length plus 1. */
export const SMS_BUDGET = 2 * C.SIZE_SMS_MESSAGES;
export const MESSAGE_MAX = 120;
export const PHONE_MAX = 20;
export const PHONE_COUNT = C.MAX_SMS_PHONES;

export const NO_ROOM = 'No hay espacio suficiente para ese mensaje';

export function usedChars(messages: readonly string[]): number {
    return messages.reduce((sum, m) => sum + m.length + 1, 0);
}

export function freeChars(messages: readonly string[]): number {
    return SMS_BUDGET - usedChars(messages);
}

export type AddResult = { kind: 'empty' } | { kind: 'no-room' } | { kind: 'added'; text: string };

/** What "Agregar" does with the typed text: nothing, a refusal, or the trimmed message. */
export function addMessage(messages: readonly string[], typed: string): AddResult {
    const text = typed.trim();
    if (text === '') return { kind: 'empty' };
    if (usedChars(messages) + text.length + 1 > SMS_BUDGET) return { kind: 'no-room' };
    return { kind: 'added', text };
}

export interface SmsState {
    /** Always five texts, empty where no number is set. */
    phones: string[];
    messages: string[];
    incoming: number;
    count: number;
}

/** The count of phones shown: the position of the last number plus one. */
export function phoneCount(phones: readonly string[]): number {
    for (let i = phones.length - 1; i >= 0; i--) {
        if ((phones[i] ?? '') !== '') return i + 1;
    }
    return 0;
}

export function readSms(raw: unknown): SmsState {
    const sms = asObject(raw);
    const phonesIn = Array.isArray(sms.phones) ? sms.phones : [];
    const phones = Array.from({ length: PHONE_COUNT }, (_, i) => {
        const p: unknown = phonesIn[i];
        return typeof p === 'string' ? p : '';
    });
    const messages = Array.isArray(sms.messages)
        ? sms.messages.filter((m): m is string => typeof m === 'string')
        : [];
    return { phones, messages, incoming: asNumber(sms.incoming) ?? 0, count: phoneCount(phones) };
}

/** The write wrapper: phones from the count on emptied, only the lowest count bits of the mask. */
export function smsWrapper(state: SmsState): { sms: Record<string, unknown> } {
    return {
        sms: {
            phones: state.phones.map((p, i) => (i < state.count ? p : '')),
            messages: [...state.messages],
            incoming: state.incoming & ((1 << state.count) - 1),
        },
    };
}
