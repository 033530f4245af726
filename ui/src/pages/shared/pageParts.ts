/** Small pieces the device pages share: cards, the connected-modes notice, passing notes. */
import { session } from '../../session';
import { el } from '../../shell/dom';
import type { StatusSetter } from '../../shell/ui';

export const CONNECTED_ONLY = 'Esta funcionalidad solo está disponible en modos conectados.';
export const NOTE_MS = 2000;

/** True in the modes that reach a device (local network, Cloudlane, Bluetooth, MQTT). */
export function sessionConnected(): boolean {
    const kind = session.kind;
    return kind === 'tcp' || kind === 'thingsboard' || kind === 'bt' || kind === 'mqtt';
}

export function card(title: string | null, ...children: (Node | null)[]): HTMLElement {
    return el(
        'section',
        { className: 'card' },
        title === null ? null : el('h3', { className: 'card-title', text: title }),
        ...children,
    );
}

/** The page of a mode where it cannot work: one card with the notice. */
export function noticeCard(title: string | null, text: string): HTMLElement {
    return card(title, el('p', { className: 'page-notice', text }));
}

/** Shows a notice in place of a page that cannot work in this session; the unmount clears it. */
export function showNotice(container: HTMLElement, title: string | null, text: string): () => void {
    container.replaceChildren(noticeCard(title, text));
    return () => {
        container.replaceChildren();
    };
}

/**
 * Shows `text` in green and empties the line after `ms` unless something else was
 * shown meanwhile. `alive` tells whether the page is still mounted.
 */
export function passingNote(
    set: StatusSetter,
    node: HTMLElement,
    text: string,
    alive: () => boolean,
    ms = NOTE_MS,
): void {
    set(text, 'ok');
    setTimeout(() => {
        if (alive() && node.textContent === text) set('');
    }, ms);
}

/** The one row of a table with nothing to list: `text` across all `columns`. */
export function emptyTableRow(text: string, columns: number): HTMLTableRowElement {
    return el(
        'tr',
        {},
        el('td', { className: 'empty-row', text, attrs: { colspan: String(columns) } }),
    );
}
