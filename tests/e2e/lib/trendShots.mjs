// Screenshots of the trend charts: the variable viewer's chart, the I/O page's chart of the
// analog inputs with a digital input added, the Dashboard's battery chart and the Log page's
// chart, each taken once it draws what it should.
import { openPage } from './pages.mjs';
import { clickDialogButton, waitForDialog, waitForText } from './ui.mjs';

/** Waits until every series of the chart at `selector` holds at least `n` points. */
function waitForPoints(page, selector, n, timeout = 60000) {
    return page.waitForFunction(
        (s, min) => {
            const chart = document.querySelector(s);
            const series = chart?.trendSeries ?? [];
            return (
                series.length > 0 &&
                series.every((x) => x.points.length >= min) &&
                chart.querySelector('canvas') !== null
            );
        },
        { timeout, polling: 250 },
        selector,
        n,
    );
}

/** The Script page's viewer must show selected rows (as after shootScriptPage). */
export async function shootTrends(page, shoot) {
    await openPage(page, 'script');
    await waitForText(page, '#sc-status', /Script recuperado|^$/, 15000);
    await page.click('#btn-viewer-trend');
    await waitForDialog(page, 'Tendencia');
    await waitForPoints(page, '#sc-viewer-trend .trend-chart', 12);
    await shoot('trend-viewer.png');
    await clickDialogButton(page, 'Cerrar');

    await openPage(page, 'io');
    await waitForText(page, '#ain-value-0', /^\d+\.\d\d (V|mA)$/, 15000);
    await waitForPoints(page, '#ain-spark-0', 3);
    await page.click('#ain-spark-0');
    await waitForDialog(page, 'Entradas analógicas');
    await page.click('#io-trend-dialog input[data-key="din0"]');
    await waitForPoints(page, '#io-trend-dialog .trend-chart', 3);
    await shoot('trend-io.png');
    await clickDialogButton(page, 'Cerrar');

    await openPage(page, 'dashboard');
    await waitForPoints(page, '#dash-battery-trend', 2);
    await page.click('#dash-battery-trend');
    await waitForDialog(page, 'Batería');
    await waitForPoints(page, '#dash-trend-dialog .trend-chart', 2);
    await shoot('trend-dashboard.png');
    await clickDialogButton(page, 'Cerrar');

    await openPage(page, 'log');
    await waitForText(page, '#log-total-label', /^\d+ registros$/, 15000);
    await page.click('#btn-log-chart');
    await page.waitForFunction(() => document.querySelectorAll('#log-chart-vars option').length > 1, {
        timeout: 60000,
    });
    // The two variables with the most entries.
    await page.$eval('#log-chart-vars', (select) => {
        const counts = new Map();
        for (const option of select.options) {
            option.selected = true;
        }
        select.dispatchEvent(new Event('change', { bubbles: true }));
        for (const s of document.querySelector('#log-chart').trendSeries) {
            counts.set(s.name, s.points.length);
        }
        const wanted = [...counts].sort((a, b) => b[1] - a[1]).slice(0, 2).map(([n]) => n);
        for (const option of select.options) option.selected = wanted.includes(option.value);
        select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await waitForPoints(page, '#log-chart', 2);
    await page.$eval('#log-chart-card', (card) => card.scrollIntoView());
    await shoot('trend-log.png');
    await page.click('#btn-log-chart');
}
