/**
 * The Firmware page's progress card: the idle text, or a label, a percentage, a bar and a
 * status line while an update runs.
 */
import { el } from '../../shell/dom';
import { statusLine, type StatusKind } from '../../shell/ui';
import type { OtaProgressSink } from './otaPoller';
import { kilobytes, type OtaStatusRecord } from './otaStatus';

export const IDLE_TEXT = 'No hay actualización en curso.';
export const COMPLETE_LABEL = 'Transferencia completa';

export interface ProgressView extends OtaProgressSink {
    /** The card itself (`ota-progress-card`). */
    readonly card: HTMLElement;
    /** Replaces the idle text with a fresh view: `label`, no percentage, bar at 0 %. */
    open(label: string): void;
    label(text: string): void;
    /** Bar at `percent` %, the percentage text ("" for none) and the label. */
    bar(percent: number, percentText: string, label: string): void;
    status(text: string, kind?: StatusKind): void;
    /** The idle text again. */
    reset(): void;
}

export function progressView(): ProgressView {
    const inner = el('div', { id: 'ota-progress-inner' });
    const card = el(
        'section',
        { id: 'ota-progress-card', className: 'card card-wide' },
        el('h3', { className: 'card-title', text: 'Estado de actualización' }),
        inner,
    );
    const labelNode = el('span', { id: 'ota-prog-label', className: 'ota-prog-label' });
    const pctNode = el('span', { id: 'ota-prog-pct', className: 'ota-prog-pct' });
    const barNode = el('div', {
        id: 'ota-prog-bar',
        className: 'ota-prog-bar',
        attrs: { role: 'progressbar', 'aria-valuemin': '0', 'aria-valuemax': '100' },
    });
    const statusNode = el('div', { id: 'ota-prog-status' });
    const setStatus = statusLine(statusNode);
    const running = el(
        'div',
        { className: 'ota-prog' },
        el('div', { className: 'ota-prog-head' }, labelNode, pctNode),
        el('div', { className: 'ota-prog-track' }, barNode),
        statusNode,
    );
    const idle = (): HTMLElement => el('p', { className: 'ota-idle', text: IDLE_TEXT });

    const bar = (percent: number, percentText: string, label: string): void => {
        const p = Math.max(0, Math.min(100, percent));
        barNode.style.width = `${String(p)}%`;
        barNode.setAttribute('aria-valuenow', String(p));
        pctNode.textContent = percentText;
        labelNode.textContent = label;
    };

    inner.replaceChildren(idle());
    return {
        card,
        open(label) {
            bar(0, '', label);
            setStatus('');
            inner.replaceChildren(running);
        },
        label(text) {
            labelNode.textContent = text;
        },
        bar,
        status: setStatus,
        show(record: OtaStatusRecord) {
            if (record.total > 0) {
                const p = Math.round((record.written / record.total) * 100);
                bar(
                    p,
                    `${String(p)}%`,
                    `${kilobytes(record.written)} KB de ${kilobytes(record.total)} KB`,
                );
            } else {
                labelNode.textContent = `${kilobytes(record.written)} KB…`;
                pctNode.textContent = '';
            }
        },
        complete() {
            bar(100, '100%', COMPLETE_LABEL);
        },
        reset() {
            inner.replaceChildren(idle());
        },
    };
}
