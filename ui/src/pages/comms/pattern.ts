/**
 * What every Communications tab shares: the values kept from the last visit, the buttons
 * "Actualizar" and "Guardar"/"Aplicar" with their status line, the save button disabled
 * while saving, and the connection indicator with its 8000 ms refresh (never two at once)
 * whose last text and state are kept for the next visit.
 */
import type { StateClass } from '../../model/states';
import { session } from '../../session';
import { describeFailure } from '../../session/errors';
import { setTextWithDetail, showFailure } from '../../shell/ui';
import { el, setData } from '../../shell/dom';
import { startPeriodic, type PeriodicTask } from '../shared/periodic';
import { actionBar, FieldError, statusNotes, type StatusNotes } from '../shared/controls';
import { PageChanges } from '../shared/pageChanges';

export const INDICATOR_REFRESH_MS = 8000;
export const NO_DATA = 'Sin datos';

export type IndicatorState = StateClass | 'unknown';

export interface IndicatorView {
    text: string;
    state: IndicatorState;
    /** The original words of a failed refresh, the text's tooltip. */
    detail?: string;
}

/** What a tab keeps for the whole run, per device. */
export interface TabMemory {
    identity: string;
    /** The last module values shown (as the tab reads them). */
    module: unknown;
    indicator: IndicatorView | null;
    /** Anything else the tab keeps (the LoRa DevEUI, the last applied network, …). */
    extra: Record<string, unknown>;
}

const memories = new Map<string, TabMemory>();

export function tabMemory(key: string, identity: string): TabMemory {
    let memory = memories.get(key);
    if (memory?.identity !== identity) {
        memory = { identity, module: null, indicator: null, extra: {} };
        memories.set(key, memory);
    }
    return memory;
}

/** Forgets what every tab kept (tests). */
export function resetTabMemories(): void {
    memories.clear();
}

export function isConnectedKind(kind: string | null): boolean {
    return kind === 'tcp' || kind === 'thingsboard' || kind === 'bt' || kind === 'mqtt';
}

export interface IndicatorIds {
    stateId: string;
    textId: string;
    label: string;
}

/** The indicator: a label and a pill whose colour follows its state. */
export function indicatorNode(ids: IndicatorIds): {
    node: HTMLElement;
    pill: HTMLElement;
    text: HTMLElement;
} {
    const text = el('span', { id: ids.textId, text: '—' });
    const pill = el(
        'span',
        { id: ids.stateId, className: 'conn-pill', dataset: { state: 'unknown' } },
        el('span', { className: 'conn-light', attrs: { 'aria-hidden': 'true' } }),
        text,
    );
    const node = el(
        'div',
        { className: 'conn-indicator' },
        el('span', { className: 'conn-indicator-label', text: ids.label }),
        pill,
    );
    return { node, pill, text };
}

export interface TabHandlers {
    /** Reads the tab's modules and fills the page; a failure is shown as the load's failure. */
    load: () => Promise<void>;
    /** Writes the page; resolves to the text shown in green ("Guardado" unless said otherwise). */
    save: () => Promise<string>;
    /** One indicator refresh from the device (connected sessions only). */
    refreshIndicator?: () => Promise<void>;
}

export interface TabOptions {
    key: string;
    statusId: string;
    /** The tab's own indicator at the top of the page (LAN, Módem, MQTT, LoRa). */
    indicator?: IndicatorIds;
}

export class CommsTab {
    readonly kind = session.kind;
    readonly connected = isConnectedKind(session.kind);
    readonly offline = session.kind === 'offline';
    readonly memory: TabMemory;
    readonly status: StatusNotes;
    readonly saveButton: HTMLButtonElement;
    readonly reloadButton: HTMLButtonElement;
    readonly actions: HTMLElement;
    alive = true;
    private handlers: TabHandlers | null = null;
    private periodic: PeriodicTask | null = null;
    private indicators: { pill: HTMLElement; text: HTMLElement }[] = [];
    private changes: PageChanges | null = null;
    readonly indicatorTop: HTMLElement | null = null;

    constructor(options: TabOptions) {
        this.memory = tabMemory(options.key, session.identity);
        this.status = statusNotes(options.statusId);
        const bar = actionBar(
            this.offline,
            this.status,
            () => {
                void this.runLoad();
            },
            () => {
                void this.runSave();
            },
        );
        this.actions = bar.node;
        this.saveButton = bar.save;
        this.reloadButton = bar.reload;
        if (options.indicator !== undefined) {
            const made = this.addIndicator(options.indicator);
            this.indicatorTop = made;
        }
    }

    /** An indicator node driven by `showIndicator` (a tab may place it inside a card). */
    addIndicator(ids: IndicatorIds): HTMLElement {
        const made = indicatorNode(ids);
        this.indicators.push(made);
        return made.node;
    }

    /** Shows and remembers the indicator. */
    showIndicator(text: string, state: IndicatorState, detail?: string): void {
        this.memory.indicator = detail === undefined ? { text, state } : { text, state, detail };
        for (const { pill, text: node } of this.indicators) {
            setTextWithDetail(node, text, detail);
            setData(pill, 'state', state);
        }
    }

    /**
     * Puts the page together and starts it: the kept indicator (or "Sin datos" outside a
     * connected session), the indicator timer in connected sessions, then `firstLoad`.
     */
    start(container: HTMLElement, content: Node[], handlers: TabHandlers): () => void {
        this.handlers = handlers;
        container.classList.add('device-page', 'comms-page');
        container.replaceChildren(
            ...(this.indicatorTop === null ? [] : [this.indicatorTop]),
            ...content,
            this.actions,
        );
        if (!this.connected && this.indicators.length > 0) {
            this.showIndicator(NO_DATA, 'unknown');
        } else if (this.memory.indicator !== null) {
            const kept = this.memory.indicator;
            this.showIndicator(kept.text, kept.state, kept.detail);
        }
        const refresh = handlers.refreshIndicator;
        if (this.connected && refresh !== undefined) {
            this.periodic = startPeriodic(
                INDICATOR_REFRESH_MS,
                async () => {
                    if (this.alive) await refresh();
                },
                { ignoreExport: true },
            );
        }
        this.changes = new PageChanges({ root: container, apply: () => this.runSave() });
        void this.runLoad();
        return () => {
            this.alive = false;
            this.periodic?.stop();
            this.status.dispose();
            this.changes?.dispose();
        };
    }

    /** One indicator refresh now, unless one is running; resolves when it is done. */
    async refreshIndicator(): Promise<void> {
        if (this.periodic !== null) await this.periodic.runNow();
    }

    async runLoad(): Promise<void> {
        if (this.handlers === null) return;
        this.status.set('Cargando…');
        try {
            await this.handlers.load();
            if (this.alive) {
                this.changes?.markClean();
                this.status.note('Listo');
            }
        } catch (failure: unknown) {
            if (this.alive) showFailure(this.status.set, failure);
        }
    }

    /** "Aplicar"/"Guardar": true when the write went through. */
    async runSave(): Promise<boolean> {
        if (this.handlers === null) return false;
        this.saveButton.disabled = true;
        this.status.set('Guardando…');
        try {
            const text = await this.handlers.save();
            if (this.alive) {
                this.changes?.markClean();
                this.status.note(text);
            }
            return true;
        } catch (failure: unknown) {
            if (this.alive) {
                if (failure instanceof FieldError) this.status.set(failure.message, 'err');
                else showFailure(this.status.set, failure);
            }
            return false;
        } finally {
            this.saveButton.disabled = false;
        }
    }
}

/** Shows a failed indicator refresh: the friendly text in red. */
export function failedIndicator(tab: CommsTab, failure: unknown): void {
    const { text, detail } = describeFailure(failure);
    tab.showIndicator(text, 'disconnected', detail);
}
