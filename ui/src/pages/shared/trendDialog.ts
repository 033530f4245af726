/** A trend chart in a dialog of its own; closing the dialog ends the chart. */
import { button, el } from '../../shell/dom';
import { openModal } from '../../shell/modal';
import { TrendChart, type TrendChartOptions } from './trendChart';

export interface TrendDialog {
    chart: TrendChart;
    close(): void;
    readonly closed: boolean;
}

export function openTrendDialog(
    title: string,
    id: string,
    options: TrendChartOptions,
    onClose: () => void = () => undefined,
): TrendDialog {
    const chart = new TrendChart(options);
    let closed = false;
    const close = (): void => {
        if (closed) return;
        closed = true;
        chart.destroy();
        modal.close();
        onClose();
    };
    const modal = openModal({ title, wide: true, onEscape: close });
    modal.card.id = id;
    modal.card.classList.add('trend-modal');
    modal.body.append(el('div', { className: 'trend-dialog-body' }, chart.element));
    modal.actions.append(button('Cerrar', { className: 'primary' }, close));
    chart.refresh();
    return {
        chart,
        close,
        get closed() {
            return closed;
        },
    };
}
