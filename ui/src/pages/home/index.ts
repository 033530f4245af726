/**
 * Dashboard ("Inicio"): the operating summary of the device, with the clock
 * synchronisation and the software information editor. Refreshes itself while shown.
 */
import { PageChanges } from '../shared/pageChanges';
import { DeviceConstants as C } from '../../generated/deviceConstants';
import { MODEL_LABELS, labelOf, slaveBusLabel } from '../../model/labels';
import { readSlaves, readStatus, type SlavesMap, type StatusRecord } from '../../model/records';
import type { StateClass } from '../../model/states';
import { versionText } from '../../model/version';
import { session } from '../../session';
import { button, el, setData, setHidden, setText } from '../../shell/dom';
import { appConnectionLost, appSetDeviceCard, appShowError } from '../../shell/hooks';
import { startPeriodic, type PeriodicTask } from '../shared/periodic';
import { showFailure, statusLine } from '../../shell/ui';
import {
    batteryNote,
    expansionModuleText,
    lanView,
    ledView,
    mqttIndicator,
    readSoftwareInfo,
    readTimeZone,
    scriptIndicator,
    syncIndicator,
    wanView,
    type LanView,
    type WanView,
} from './display';
import { dashboardMemory, type DashboardMemory } from './memory';
import { DashTrends, dashSamples } from './dashTrend';
import { rememberTimezone } from '../shared/deviceTimezone';
import { asNumber, asObject } from '../../model/json';

export const STATUS_POLL_MS = 3000;
export const SLAVES_POLL_MS = 10000;
export const SAVED_NOTE_MS = 2000;
export const SOFTWARE_FIELD_MAX = 16;

const UNAVAILABLE = 'No disponible';

type Indicated = StateClass | 'none';

function card(title: string, ...children: Node[]): HTMLElement {
    return el(
        'section',
        { className: 'card' },
        el('h3', { className: 'card-title', text: title }),
        ...children,
    );
}

/** A connection card: it keeps its height when its optional rows come and go. */
function connCard(title: string, ...children: Node[]): HTMLElement {
    const node = card(title, ...children);
    node.classList.add('card-conn');
    return node;
}

function row(label: string | HTMLElement, value: HTMLElement, hidden = false): HTMLElement {
    const term =
        typeof label === 'string' ? el('span', { className: 'kv-label', text: label }) : label;
    return el('div', { className: 'kv-row', hidden }, term, value);
}

function value(id: string, text = '—'): HTMLElement {
    return el('span', { id, className: 'kv-value', text });
}

function accessMode(): { mode: string; detail: string; warning: boolean } {
    const s = session.record;
    switch (s?.kind) {
        case 'tcp':
            return { mode: 'TCP/IP', detail: s.host || '—', warning: false };
        case 'thingsboard':
            return { mode: 'Cloudlane', detail: s.serverUrl || '—', warning: false };
        case 'bt':
            return { mode: 'Bluetooth', detail: s.address || '—', warning: false };
        case 'mqtt':
            return { mode: 'MQTT', detail: s.host || '—', warning: false };
        case 'serialport':
            return { mode: 'Serial', detail: 'No disponible todavía por Serial', warning: false };
        case 'offline':
            return { mode: 'Offline', detail: 'Sin conexión a equipo', warning: true };
        case undefined:
            return { mode: '—', detail: '—', warning: false };
    }
}

export function mount(container: HTMLElement): () => void {
    const memory: DashboardMemory = dashboardMemory(session.identity);
    const kind = session.kind;
    const connected = kind === 'tcp' || kind === 'thingsboard' || kind === 'bt' || kind === 'mqtt';
    let alive = true;
    let hours = 0;
    const trends = connected ? new DashTrends(dashSamples(), () => hours) : null;

    // ----- layout --------------------------------------------------------------------------

    const access = accessMode();
    const accessMode_ = el('div', {
        className: 'strip-value',
        text: access.mode,
        dataset: { state: access.warning ? 'connecting' : 'none' },
    });
    // The battery and the clock change with the readings: each sits in a fixed-size box of its
    // own (not a flex or grid item, which the engine always lays out with its container), so a
    // new value lays out and repaints only that box.
    const battery = el('div', { id: 'dash-battery', className: 'strip-reading', text: '—' });
    const batteryNoteNode = el('div', {
        id: 'dash-battery-note',
        className: 'strip-note',
        text: '—',
    });
    const time = el('div', { id: 'dash-time', className: 'strip-reading', text: '—' });
    const tz = el('div', { id: 'dash-tz', className: 'strip-note', text: 'Huso horario: —' });
    const sync = el('div', { id: 'dash-sync', className: 'strip-note indicator', text: '—' });
    const syncButton = button(
        'Sincronizar fecha y hora',
        { id: 'btn-sync-time', className: 'small' },
        () => {
            void syncClock();
        },
    );
    const strip = el(
        'div',
        { className: 'quick-strip' },
        el(
            'div',
            { className: 'strip-item' },
            el('div', { className: 'strip-label', text: 'Acceso actual' }),
            accessMode_,
            el('div', { className: 'strip-note', text: access.detail }),
        ),
        el(
            'div',
            { className: 'strip-item' },
            el('div', { className: 'strip-label', text: 'Batería' }),
            el('div', { className: 'strip-value' }, battery),
            batteryNoteNode,
            trends === null
                ? null
                : el('div', { className: 'strip-spark' }, trends.battery.element),
        ),
        el(
            'div',
            { className: 'strip-item strip-time' },
            el('div', { className: 'strip-label', text: 'Fecha y hora del equipo' }),
            el('div', { className: 'strip-value' }, time),
            el('div', { className: 'strip-notes' }, tz, sync),
            kind === 'offline' ? null : syncButton,
        ),
    );

    const mqtt = el('div', { id: 'dash-mqtt', className: 'big-indicator indicator', text: '—' });
    const script = el('div', {
        id: 'dash-script',
        className: 'big-indicator indicator',
        text: '—',
    });

    const greenDot = el('span', { id: 'led-green-dot', className: 'led-dot green' });
    const redDot = el('span', { id: 'led-red-dot', className: 'led-dot red' });
    const greenState = el('div', {
        id: 'dash-led-green-state',
        className: 'led-state',
        text: 'Verde: —',
    });
    const greenDriver = el('div', {
        id: 'dash-led-green',
        className: 'led-driver',
        text: 'Comando: —',
    });
    const redState = el('div', {
        id: 'dash-led-red-state',
        className: 'led-state',
        text: 'Rojo: —',
    });
    const redDriver = el('div', {
        id: 'dash-led-red',
        className: 'led-driver',
        text: 'Comando: —',
    });

    const lanState = el('div', {
        id: 'dash-lan-state',
        className: 'conn-state indicator',
        text: '—',
    });
    const lanDetail = el('div', { id: 'dash-lan-detail', className: 'conn-detail', text: '—' });
    const lanIp = value('dash-lan-ip');
    const lanMac = value('dash-lan-mac');
    const lanSignal = value('dash-lan-signal-value');
    const lanSignalRow = row('Señal', lanSignal, true);

    const wanState = el('div', {
        id: 'dash-wan-state',
        className: 'conn-state indicator',
        text: '—',
    });
    const wanDetail = el('div', { id: 'dash-wan-detail', className: 'conn-detail', text: '—' });
    const wanModule = value('dash-wan-module');
    const wanImei = value('dash-wan-imei');
    const wanImsi = value('dash-wan-imsi');
    const imeiRow = row('IMEI', wanImei, true);
    const imsiRow = row('IMSI', wanImsi, true);
    const extraRows = [2, 3, 4].map((n) => {
        const label = el('span', { id: `dash-wan-row${String(n)}-label`, className: 'kv-label' });
        const v = value(`dash-wan-row${String(n)}-value`);
        return { row: row(label, v, true), label, value: v };
    });

    const slaveMap = el('div', {
        id: 'dash-slave-map',
        className: 'slave-map',
        attrs: { role: 'list' },
    });
    const ext0 = value('dash-ext0');
    const ext1 = value('dash-ext1');
    const model = value('dash-model');
    const fw = value('dash-fw');
    const swTitle = el('input', { id: 'dash-sw-title', type: 'text' });
    const swVersion = el('input', { id: 'dash-sw-version', type: 'text' });
    for (const input of [swTitle, swVersion]) {
        input.maxLength = SOFTWARE_FIELD_MAX;
        input.spellcheck = false;
        input.autocomplete = 'off';
    }
    const swStatusNode = el('span', { id: 'sw-info-status' });
    const swStatus = statusLine(swStatusNode);
    const saveButton = button(
        'Guardar',
        { id: 'btn-save-sw-info', className: 'primary small' },
        () => {
            void saveSoftwareInfo();
        },
    );

    const softwareCard = card(
        'Información del software',
        el('div', { className: 'kv' }, row('Modelo', model), row('Versión firmware', fw)),
        el(
            'div',
            { className: 'sw-fields' },
            el(
                'div',
                { className: 'field' },
                el('label', { text: 'Título de software', attrs: { for: 'dash-sw-title' } }),
                swTitle,
            ),
            el(
                'div',
                { className: 'field' },
                el('label', { text: 'Versión de software', attrs: { for: 'dash-sw-version' } }),
                swVersion,
            ),
        ),
        el('div', { className: 'sw-actions' }, swStatusNode, saveButton),
    );
    /** The software information typed and not applied. */
    let changes: PageChanges | null = null;

    const legend = el(
        'div',
        { className: 'slave-legend' },
        el(
            'span',
            { className: 'legend-item' },
            el('i', { className: 'chip-swatch free' }),
            'No definido',
        ),
        el(
            'span',
            { className: 'legend-item' },
            el('i', { className: 'chip-swatch ok' }),
            'Sin error',
        ),
        el(
            'span',
            { className: 'legend-item' },
            el('i', { className: 'chip-swatch error' }),
            'Con error',
        ),
    );

    const signalTrendBox = el(
        'div',
        { className: 'dash-signal-trend', dataset: { shown: '0' } },
        el('span', { className: 'strip-label', text: 'Señal en la sesión' }),
        trends === null ? null : el('div', { className: 'strip-spark' }, trends.signal.element),
    );
    const grid = el(
        'div',
        { className: 'dash-grid' },
        el('div', { className: 'card-pair' }, card('MQTT', mqtt), card('Script', script)),
        card(
            'Estado de LEDs',
            el('div', { className: 'led-row' }, greenDot, el('div', {}, greenState, greenDriver)),
            el('div', { className: 'led-row' }, redDot, el('div', {}, redState, redDriver)),
        ),
        card('Módulos de extensión', row('Extensión 1', ext0), row('Extensión 2', ext1)),
        connCard(
            'LAN',
            lanState,
            lanDetail,
            el('div', { className: 'kv' }, row('IP', lanIp), row('MAC', lanMac), lanSignalRow),
        ),
        connCard(
            'WAN',
            wanState,
            wanDetail,
            el(
                'div',
                { className: 'kv' },
                row('Módulo', wanModule),
                imeiRow,
                imsiRow,
                ...extraRows.map((r) => r.row),
            ),
            signalTrendBox,
        ),
        softwareCard,
        el(
            'section',
            { className: 'card card-wide' },
            el(
                'div',
                { className: 'card-head' },
                el('h3', { className: 'card-title', text: 'Esclavos' }),
                legend,
            ),
            slaveMap,
        ),
    );
    container.classList.add('dashboard');
    container.replaceChildren(strip, grid);

    // ----- painting ------------------------------------------------------------------------

    const offlineAmber = (state: StateClass | null): Indicated =>
        kind === 'offline' ? 'connecting' : (state ?? 'none');
    const paintIndicator = (node: HTMLElement, text: string, state: StateClass | null): void => {
        setText(node, text);
        setData(node, 'state', offlineAmber(state));
    };

    const paintLed = (
        dot: HTMLElement,
        stateNode: HTMLElement,
        driverNode: HTMLElement,
        name: string,
        state: number | null,
        driver: number | null,
    ): void => {
        const view = ledView(state, driver);
        setText(stateNode, `${name}: ${view.stateText}`);
        setText(driverNode, `Comando: ${view.driverText}`);
        if (dot.classList.contains('lit') !== view.lit) dot.classList.toggle('lit', view.lit);
        setData(dot, 'animation', view.lit && view.animation !== null ? view.animation : '');
    };

    const paintLan = (view: LanView): void => {
        paintIndicator(lanState, view.stateText, view.state);
        setText(lanDetail, view.detail);
        setText(lanIp, view.ip);
        setText(lanMac, view.mac);
        setHidden(lanSignalRow, view.signal === null);
        setText(lanSignal, view.signal ?? '—');
    };

    const paintWan = (view: WanView): void => {
        paintIndicator(wanState, view.stateText, view.state);
        setText(wanDetail, view.detail);
        setText(wanModule, view.module);
        setHidden(imeiRow, view.imei === null);
        setText(wanImei, view.imei ?? '—');
        setHidden(imsiRow, view.imsi === null);
        setText(wanImsi, view.imsi ?? '—');
        [view.second, view.third, view.fourth].forEach((r, i) => {
            const target = extraRows[i];
            if (target === undefined) return;
            setHidden(target.row, r === null);
            setText(target.label, r?.label ?? '');
            setText(target.value, r?.value ?? '—');
        });
    };

    const paintStatus = (status: StatusRecord, lan: LanView | null, wan: WanView | null): void => {
        const modelLabel = labelOf(MODEL_LABELS, status.model);
        setText(model, modelLabel ?? `Modelo ${String(status.model ?? '—')}`);
        setText(fw, status.version === null ? '—' : versionText(status.version));
        appSetDeviceCard(
            modelLabel !== undefined
                ? `NodeQ ${modelLabel}`
                : `NodeQ (modelo ${String(status.model ?? '—')})`,
            status.version === null ? 'Firmware —' : `Firmware ${versionText(status.version)}`,
        );
        setText(ext0, expansionModuleText(status.ext0));
        setText(ext1, expansionModuleText(status.ext1));
        setText(
            battery,
            status.batteryPercentage === null ? '—' : `${String(status.batteryPercentage)}%`,
        );
        setText(batteryNoteNode, batteryNote(status.batteryStatus));
        setText(time, status.timeText === '' ? '—' : status.timeText);
        const syncView = syncIndicator(status.syncSource);
        paintIndicator(sync, syncView.text, syncView.state);
        if (status.leds !== null) {
            paintLed(
                greenDot,
                greenState,
                greenDriver,
                'Verde',
                status.leds.greenState,
                status.leds.greenConfig,
            );
            paintLed(
                redDot,
                redState,
                redDriver,
                'Rojo',
                status.leds.redState,
                status.leds.redConfig,
            );
        }
        const mqttView = mqttIndicator(status.mqttStatus);
        paintIndicator(mqtt, mqttView.text, mqttView.state);
        const scriptView = scriptIndicator(status.scriptRunning);
        paintIndicator(script, scriptView.text, scriptView.state);
        if (lan !== null) paintLan(lan);
        if (wan !== null) paintWan(wan);
    };

    /** A fresh reading: the LAN and WAN rules run once per reading. */
    const renderStatus = (raw: unknown): void => {
        const status = readStatus(raw);
        const lan =
            status.station !== null || memory.lan.last !== null
                ? lanView(memory.lan, status.station)
                : lanView(memory.lan, null);
        const wan = wanView(memory.lora, session.trackedModemType, status.modem);
        memory.status = status;
        memory.lanView = lan;
        memory.wanView = wan;
        paintStatus(status, lan, wan);
        if (trends !== null) {
            trends.add(status);
            // Shown by visibility in a box of its own: no layout when the first signal comes.
            setData(signalTrendBox, 'shown', trends.hasSignal ? '1' : '0');
        }
    };

    /** What the slave map shows now, so that an equal reading leaves it alone. */
    let paintedSlaves: string | null = null;
    const paintSlaves = (slaves: SlavesMap | null): void => {
        const shown = JSON.stringify(slaves);
        if (shown === paintedSlaves) return;
        paintedSlaves = shown;
        const chips: HTMLElement[] = [];
        const count = slaves === null ? C.MAX_SLAVES : slaves.length;
        for (let i = 0; i < count; i++) {
            const entry = slaves === null ? undefined : slaves[i];
            let text = '—';
            let state = 'none';
            if (entry === null) {
                text = 'libre';
            } else if (entry !== undefined) {
                const bus = slaveBusLabel(entry.iface);
                text = bus ?? 'libre';
                state = bus === null ? 'none' : entry.error ? 'error' : 'ok';
            }
            chips.push(
                el(
                    'div',
                    {
                        className: 'slave-chip',
                        dataset: { state },
                        attrs: { role: 'listitem', title: `Esclavo ${String(i)}: ${text}` },
                    },
                    el('span', { className: 'chip-number', text: String(i) }),
                    el('span', { className: 'chip-text', text }),
                ),
            );
        }
        slaveMap.replaceChildren(...chips);
    };

    const softwareFocused = (): boolean =>
        document.activeElement === swTitle || document.activeElement === swVersion;

    const fillSoftware = (info: unknown): void => {
        // A read that works again takes back the "No disponible" of an earlier one.
        if (swStatusNode.textContent === UNAVAILABLE) swStatus('');
        const software = readSoftwareInfo(info);
        memory.softwareTitle = software.title;
        memory.softwareVersion = software.version;
        // A field being typed in, or changed and not applied, keeps the user's text.
        if (softwareFocused()) return;
        for (const [input, value] of [
            [swTitle, memory.softwareTitle],
            [swVersion, memory.softwareVersion],
        ] as const) {
            if (changes?.changed(input) === true) continue;
            input.value = value;
            changes?.markClean([input]);
        }
    };

    const fillTimeZone = (ntp: unknown): void => {
        memory.timeZone = readTimeZone(ntp);
        hours = asNumber(asObject(ntp).timezone) ?? 0;
        rememberTimezone(hours);
        setText(tz, memory.timeZone);
    };

    const paintUnavailable = (): void => {
        for (const node of [
            battery,
            time,
            model,
            fw,
            ext0,
            ext1,
            mqtt,
            script,
            lanState,
            wanState,
            wanModule,
            lanIp,
            lanMac,
        ]) {
            node.textContent = UNAVAILABLE;
        }
        batteryNoteNode.textContent =
            kind === 'offline'
                ? 'Modo offline'
                : 'No disponible todavía por Serial (solo login en esta etapa)';
        paintIndicator(sync, UNAVAILABLE, null);
        greenState.textContent = `Verde: ${UNAVAILABLE}`;
        redState.textContent = `Rojo: ${UNAVAILABLE}`;
        greenDriver.textContent = `Comando: ${UNAVAILABLE}`;
        redDriver.textContent = `Comando: ${UNAVAILABLE}`;
        for (const node of [mqtt, script, lanState, wanState]) {
            node.dataset.state = offlineAmber(null);
        }
        lanDetail.textContent = '—';
        wanDetail.textContent = '—';
        for (const hidden of [lanSignalRow, imeiRow, imsiRow, ...extraRows.map((r) => r.row)]) {
            hidden.hidden = true;
        }
        greenDot.classList.remove('lit');
        redDot.classList.remove('lit');
        slaveMap.replaceChildren();
        paintedSlaves = null;
    };

    // ----- refreshes -----------------------------------------------------------------------

    let refreshing = false;

    const fullRefresh = async (): Promise<void> => {
        if (!connected) {
            paintUnavailable();
            const [ntp, info] = await Promise.allSettled([
                session.getConfig('ntp'),
                session.getConfig('info'),
            ]);
            if (!alive) return;
            if (ntp.status === 'fulfilled') fillTimeZone(ntp.value);
            else tz.textContent = 'Huso horario: No disponible';
            if (info.status === 'fulfilled') fillSoftware(info.value);
            else swStatus(UNAVAILABLE, 'err');
            return;
        }
        refreshing = true;
        const skipInfo = softwareFocused();
        const statusRead = session.getStatus().then(
            (raw) => {
                if (alive) renderStatus(raw);
            },
            (failure: unknown) => {
                if (alive) appShowError(failure);
            },
        );
        const ntpRead = session.getConfig('ntp');
        const infoRead = skipInfo ? null : session.getConfig('info');
        const slavesRead = session.getSlaves();
        try {
            await statusRead;
            const [ntp, info, slaves] = await Promise.allSettled([ntpRead, infoRead, slavesRead]);
            if (!alive) return;
            if (ntp.status === 'fulfilled') fillTimeZone(ntp.value);
            else tz.textContent = 'Huso horario: No disponible';
            if (infoRead !== null) {
                if (info.status === 'fulfilled') fillSoftware(info.value);
                else swStatus(UNAVAILABLE, 'err');
            }
            if (slaves.status === 'fulfilled') {
                memory.slaves = readSlaves(slaves.value);
                paintSlaves(memory.slaves);
            }
        } finally {
            refreshing = false;
        }
    };

    // Ticks run through startPeriodic: none starts while the previous one runs or while
    // the configuration export runs.
    const pollStatus = async (): Promise<void> => {
        try {
            const raw = await session.getStatus();
            if (!alive) return;
            renderStatus(raw);
        } catch (failure: unknown) {
            if (!alive) return;
            trends?.add(null);
            // A device restarting after a firmware update is silent by design.
            if (session.restartExpected) return;
            appShowError(failure);
            appConnectionLost();
        }
    };

    const pollSlaves = async (): Promise<void> => {
        try {
            const raw = await session.getSlaves();
            if (!alive) return;
            memory.slaves = readSlaves(raw);
            paintSlaves(memory.slaves);
        } catch {
            // The status poll reports a device that does not answer.
        }
    };

    const saveSoftwareInfo = async (): Promise<boolean> => {
        saveButton.disabled = true;
        swStatus('Guardando…');
        const title = swTitle.value;
        const version = swVersion.value;
        try {
            await session.setConfig('info', { info: { title, version } });
            if (!alive) return true;
            memory.softwareTitle = title;
            memory.softwareVersion = version;
            changes?.markClean();
            swStatus('Guardado', 'ok');
            setTimeout(() => {
                if (alive && swStatusNode.textContent === 'Guardado') swStatus('');
            }, SAVED_NOTE_MS);
            return true;
        } catch (failure: unknown) {
            if (alive) showFailure(swStatus, failure);
            return false;
        } finally {
            saveButton.disabled = false;
        }
    };

    const syncClock = async (): Promise<void> => {
        syncButton.disabled = true;
        try {
            await session.syncTime();
            if (alive) await fullRefresh();
        } catch (failure: unknown) {
            if (alive) appShowError(failure);
        } finally {
            syncButton.disabled = false;
        }
    };

    // ----- start ---------------------------------------------------------------------------

    if (memory.status !== null) {
        paintStatus(memory.status, memory.lanView, memory.wanView);
    }
    if (memory.timeZone !== null) tz.textContent = memory.timeZone;
    if (memory.softwareTitle !== null) swTitle.value = memory.softwareTitle;
    if (memory.softwareVersion !== null) swVersion.value = memory.softwareVersion;
    changes = new PageChanges({ root: softwareCard, apply: saveSoftwareInfo });
    paintSlaves(connected ? memory.slaves : null);
    void fullRefresh();

    const timers: PeriodicTask[] = connected
        ? [
              startPeriodic(STATUS_POLL_MS, pollStatus, { skip: () => refreshing }),
              startPeriodic(SLAVES_POLL_MS, pollSlaves),
          ]
        : [];
    // The frame's connection check sends nothing of its own while these readings come in.
    const releaseStatusPoll = connected ? session.pollsStatus(STATUS_POLL_MS) : () => undefined;

    return () => {
        alive = false;
        for (const timer of timers) timer.stop();
        releaseStatusPoll();
        trends?.destroy();
        changes.dispose();
    };
}
