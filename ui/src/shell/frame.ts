/**
 * The application frame: sidebar with the device card and sections, top bar,
 * content area where the current tab's page is mounted, and footer.
 */
import '../styles/cards.css';
import '../styles/dashboard.css';
import '../styles/devicePages.css';
import '../styles/pages.css';
import { openUrl } from '../bridge';
import { session } from '../session';
import { describeFailure } from '../session/errors';
import { DOCUMENTATION_SITE } from '../model/settings';
import { APP_NAME } from '../appInfo';
import { button, el, icon, iconButton, setText } from './dom';
import { deviceCardTexts } from './deviceCard';
import { installFrameHooks } from './hooks';
import { ICONS } from './icons';
import { SECTIONS, type Section, type SectionKey, type Unmount } from './navigation';
import { PasswordDialog } from './passwordDialog';
import { StatusPoll } from './statusPoll';
import { confirmLeave, hasUnsaved, onUnsavedChange } from './unsaved';
import { readStored, writeStored } from './storage';
import { setTextWithDetail } from './ui';

export const NAV_COLLAPSED_KEY = 'rtu_nav_collapsed';
/** Below this window width the sidebar starts collapsed, unless the user chose otherwise. */
export const NAV_AUTO_COLLAPSE_WIDTH = 1200;

/** The sidebar's state at start: the user's last choice, else by the window's width. */
export function startsCollapsed(stored: string | null, windowWidth: number): boolean {
    if (stored === '1' || stored === '0') return stored === '1';
    return windowWidth < NAV_AUTO_COLLAPSE_WIDTH;
}
export const FOOTER_ERROR_MS = 6000;

export interface FrameCallbacks {
    /** "Desconectar" / "Salir". */
    disconnect(): void;
    /** The connection-lost flow, with the usual message unless given. */
    connectionLost(message?: string): void;
    /** "Exportar JSON"; the button is hidden without it. */
    exportConfiguration?: () => void;
    /** "Importar JSON" with the chosen file; the button is hidden without it. */
    importConfiguration?: (file: File) => void;
    /** "Comparar con archivo" with the chosen file; the button is hidden without it. */
    compareConfiguration?: (file: File) => void;
}

type ConnState = 'connected' | 'connecting' | 'disconnected';

export class Frame {
    readonly root: HTMLElement;
    private section: Section;
    private tabIndex = 0;
    private unmountPage: Unmount | null = null;
    private renderGeneration = 0;
    private errorTimer: ReturnType<typeof setTimeout> | undefined;
    readonly poll: StatusPoll;
    private readonly password = new PasswordDialog();
    private readonly navButtons = new Map<SectionKey, HTMLButtonElement>();
    private readonly unsubscribe: () => void;

    private readonly connDot: HTMLElement;
    private readonly connText: HTMLElement;
    private readonly sideModel: HTMLElement;
    private readonly sideFw: HTMLElement;
    private readonly disconnectButton: HTMLButtonElement;
    private readonly docLink: HTMLAnchorElement;
    private readonly pageTitle: HTMLElement;
    private readonly pageDesc: HTMLElement;
    private readonly importButton: HTMLButtonElement;
    private readonly exportButton: HTMLButtonElement;
    private readonly refreshButton: HTMLButtonElement;
    private readonly content: HTMLElement;
    private readonly footerPage: HTMLElement;
    private readonly footerError: HTMLElement;
    private readonly footerStatus: HTMLElement;
    private readonly importInput: HTMLInputElement;
    private readonly compareButton: HTMLButtonElement;
    private readonly compareInput: HTMLInputElement;

    constructor(
        private readonly callbacks: FrameCallbacks,
        private readonly sections: readonly Section[] = SECTIONS,
    ) {
        const first = sections[0];
        if (first === undefined) {
            throw new Error('the frame needs at least one section');
        }
        this.section = first;
        this.poll = new StatusPoll(session, () => {
            this.callbacks.connectionLost();
        });

        // Sidebar
        const logo = el('img', { className: 'sidebar-logo' });
        logo.src = './ostrel_logo.png';
        logo.alt = 'Ostrel';
        const collapse = button(
            '',
            {
                id: 'navCollapseBtn',
                className: 'icon-button',
                title: 'Colapsar menú',
                attrs: { 'aria-label': 'Colapsar menú' },
            },
            () => {
                this.setCollapsed(true);
            },
        );
        collapse.append(icon(ICONS.collapse));
        this.connDot = el('span', {
            id: 'connDot',
            className: 'conn-dot',
            dataset: { state: 'disconnected' },
        });
        this.connText = el('span', {
            id: 'connText',
            className: 'conn-text',
            text: 'DESCONECTADO',
        });
        this.sideModel = el('div', { id: 'side-model', className: 'side-model', text: 'NodeQ' });
        this.sideFw = el('div', { id: 'side-fw', className: 'side-fw', text: 'Firmware —' });
        const passwordButton = button('', { id: 'openPassword', className: 'side-action' }, () => {
            this.password.open();
        });
        passwordButton.append(icon(ICONS.key), 'Cambiar contraseña');
        this.disconnectButton = button(
            '',
            { id: 'disconnectBtn', className: 'side-action danger' },
            () => {
                this.whenLeft(() => {
                    this.callbacks.disconnect();
                });
            },
        );
        const nav = el('nav', {
            id: 'nav',
            className: 'nav',
            attrs: { 'aria-label': 'Secciones' },
        });
        for (const section of sections) {
            const b = button(
                '',
                { className: 'nav-item', dataset: { section: section.key } },
                () => {
                    this.requestSection(section.key, 0);
                },
            );
            b.append(icon(section.icon), el('span', { text: section.title }));
            this.navButtons.set(section.key, b);
            nav.append(b);
        }
        this.docLink = el('a', { id: 'navDocLink', className: 'doc-link' });
        this.docLink.href = '#';
        this.docLink.append(icon(ICONS.book), 'Ir a la documentación');
        this.docLink.addEventListener('click', (event) => {
            event.preventDefault();
            this.openDocumentation();
        });

        const sidebar = el(
            'aside',
            { id: 'sidebar', className: 'sidebar' },
            el(
                'div',
                { className: 'sidebar-head' },
                logo,
                el('span', { className: 'sidebar-name', text: APP_NAME }),
                collapse,
            ),
            el(
                'div',
                { className: 'device-card' },
                el('div', { className: 'device-conn' }, this.connDot, this.connText),
                this.sideModel,
                this.sideFw,
                el('div', { className: 'device-actions' }, passwordButton, this.disconnectButton),
            ),
            nav,
            el('div', { className: 'sidebar-foot' }, this.docLink),
        );

        // Top bar
        const toggle = iconButton(
            '☰',
            ICONS.menu,
            {
                id: 'navToggle',
                className: 'icon-button nav-toggle',
                title: 'Mostrar/ocultar menú',
                attrs: { 'aria-label': 'Mostrar/ocultar menú' },
            },
            () => {
                this.setCollapsed(!this.root.classList.contains('collapsed'));
            },
        );
        this.pageTitle = el('h2', { id: 'pageTitle', className: 'page-title' });
        this.pageDesc = el('p', { id: 'pageDesc', className: 'page-desc' });
        this.importInput = el('input', { type: 'file', className: 'visually-hidden' });
        this.importInput.accept = '.json';
        this.importInput.tabIndex = -1;
        this.importInput.addEventListener('change', () => {
            const file = this.importInput.files?.[0];
            this.importInput.value = '';
            if (file !== undefined) {
                // The file replaces what the page shows: unapplied changes are settled first.
                this.whenLeft(() => {
                    this.callbacks.importConfiguration?.(file);
                });
            }
        });
        this.importButton = button(
            '',
            {
                id: 'btn-import-json',
                className: 'toolbar-button',
                title: 'Cargar un archivo de configuración al equipo',
            },
            () => {
                this.importInput.click();
            },
        );
        this.importButton.append(icon(ICONS.upload), 'Importar JSON');
        this.compareInput = el('input', { type: 'file', className: 'visually-hidden' });
        this.compareInput.accept = '.json';
        this.compareInput.tabIndex = -1;
        this.compareInput.addEventListener('change', () => {
            const file = this.compareInput.files?.[0];
            this.compareInput.value = '';
            if (file !== undefined) {
                this.callbacks.compareConfiguration?.(file);
            }
        });
        this.compareButton = button(
            '',
            {
                id: 'btn-compare-json',
                className: 'toolbar-button',
                title: 'Ver en qué se diferencia un archivo de configuración, sin escribir nada',
            },
            () => {
                this.compareInput.click();
            },
        );
        // On narrower windows only the icon stays (the label is the button's name).
        this.compareButton.setAttribute('aria-label', 'Comparar con archivo');
        this.compareButton.append(
            icon(ICONS.compare),
            el('span', { className: 'toolbar-label', text: 'Comparar con archivo' }),
        );
        this.exportButton = button(
            '',
            {
                id: 'btn-export-json',
                className: 'toolbar-button',
                title: 'Guardar la configuración actual del equipo en un archivo',
            },
            () => {
                this.callbacks.exportConfiguration?.();
            },
        );
        this.exportButton.append(icon(ICONS.download), 'Exportar JSON');
        this.refreshButton = button('', { id: 'btnRefresh', className: 'toolbar-button' }, () => {
            this.whenLeft(() => {
                this.refresh();
            });
        });
        this.refreshButton.append(icon(ICONS.refresh), 'Actualizar');
        const topbar = el(
            'header',
            { className: 'topbar' },
            toggle,
            el('div', { className: 'topbar-titles' }, this.pageTitle, this.pageDesc),
            el(
                'div',
                { className: 'topbar-actions' },
                this.compareButton,
                this.importButton,
                this.exportButton,
                this.refreshButton,
                this.importInput,
                this.compareInput,
            ),
        );

        this.content = el('main', { id: 'content', className: 'content' });
        this.footerPage = el('span', { id: 'footerPage', className: 'footer-page' });
        this.footerError = el('span', {
            id: 'footerError',
            className: 'footer-error',
            hidden: true,
            attrs: { role: 'alert' },
        });
        this.footerStatus = el('span', { id: 'footerStatus', className: 'footer-status' });
        const footer = el(
            'footer',
            { className: 'frame-footer' },
            this.footerPage,
            this.footerError,
            this.footerStatus,
        );

        this.root = el(
            'div',
            { id: 'frame', className: 'frame', hidden: true },
            sidebar,
            el('div', { className: 'frame-main' }, topbar, this.content, footer),
        );
        this.setCollapsed(startsCollapsed(readStored(NAV_COLLAPSED_KEY), window.innerWidth), false);
        const unsubscribeSession = session.subscribe(() => {
            if (!this.root.hidden) {
                this.updateHeader();
            }
        });
        const unsubscribeUnsaved = onUnsavedChange(() => {
            this.markUnsaved();
        });
        this.unsubscribe = () => {
            unsubscribeSession();
            unsubscribeUnsaved();
        };
    }

    // ----- showing and leaving -------------------------------------------------------------

    /** Shows the frame for the session just opened: header, "Inicio", status poll. */
    show(): void {
        this.root.hidden = false;
        this.sideModel.textContent = 'NodeQ';
        this.sideFw.textContent = 'Firmware —';
        installFrameHooks({
            updateHeader: () => {
                this.updateHeader();
            },
            showError: (failure) => {
                this.showError(failure);
            },
            connectionLost: (message) => {
                this.callbacks.connectionLost(message);
            },
            openSection: (key, tab) => {
                this.requestSection(key, tab ?? 0);
            },
            setDeviceCard: (model, firmware) => {
                // Called at every status reading of the Dashboard: write only a change.
                setText(this.sideModel, model);
                setText(this.sideFw, firmware);
            },
            refreshPage: () => {
                this.render();
            },
        });
        this.updateHeader();
        this.openSection('dashboard', 0);
        this.poll.start();
    }

    /** Stops the poll and unmounts the page; the frame stays hidden until shown again. */
    leave(): void {
        this.poll.stop();
        this.unmountCurrent();
        this.renderGeneration += 1;
        this.password.close();
        this.content.replaceChildren();
        this.root.hidden = true;
        this.clearError();
    }

    dispose(): void {
        this.leave();
        this.unsubscribe();
        installFrameHooks(null);
    }

    // ----- header --------------------------------------------------------------------------

    updateHeader(): void {
        const s = session.record;
        let state: ConnState = 'connected';
        let text: string;
        let footer: string | null = null;
        switch (s?.kind) {
            case undefined:
                state = 'disconnected';
                text = 'DESCONECTADO';
                break;
            case 'offline':
                state = 'connecting';
                text = s.dirty ? 'OFFLINE *' : 'OFFLINE';
                break;
            case 'tcp':
                text = 'CONECTADO · TCP/IP';
                footer = `${text} · ${s.host === '' ? '—' : s.host}`;
                break;
            case 'thingsboard':
                text = 'CONECTADO · Cloudlane';
                footer = `${text} · ${s.serverUrl === '' ? '—' : s.serverUrl}`;
                break;
            case 'mqtt':
                text = 'CONECTADO · MQTT';
                break;
            case 'bt':
                text = 'CONECTADO · Bluetooth';
                break;
            case 'serialport':
                text = 'CONECTADO · Serial';
                break;
        }
        this.connDot.dataset.state = state;
        this.connText.textContent = text;
        this.footerStatus.textContent = footer ?? text;
        this.footerStatus.dataset.state = state;

        const kind = s?.kind;
        const files =
            kind === 'offline' ||
            kind === 'tcp' ||
            kind === 'thingsboard' ||
            kind === 'mqtt' ||
            kind === 'bt';
        this.importButton.hidden = !files || this.callbacks.importConfiguration === undefined;
        this.compareButton.hidden = !files || this.callbacks.compareConfiguration === undefined;
        this.exportButton.hidden = !files || this.callbacks.exportConfiguration === undefined;
        const offline = kind === 'offline';
        this.disconnectButton.replaceChildren(
            icon(ICONS.logout),
            offline ? 'Salir' : 'Desconectar',
        );
        this.disconnectButton.classList.toggle('warning', offline);
        this.disconnectButton.classList.toggle('danger', !offline);
        this.refreshButton.hidden = !(this.section.key === 'dashboard' && kind !== 'offline');
    }

    // ----- sections and pages --------------------------------------------------------------

    get currentSection(): SectionKey {
        return this.section.key;
    }

    get currentTab(): number {
        return this.tabIndex;
    }

    openSection(key: SectionKey, tab = 0): void {
        const section = this.sections.find((s) => s.key === key);
        if (section === undefined) {
            return;
        }
        this.section = section;
        this.tabIndex = tab;
        for (const [k, b] of this.navButtons) {
            b.classList.toggle('active', k === key);
            if (k === key) {
                b.setAttribute('aria-current', 'page');
            } else {
                b.removeAttribute('aria-current');
            }
        }
        this.render();
    }

    /** Opens a section once the page shown may be left (its changes applied or dropped). */
    requestSection(key: SectionKey, tab = 0): void {
        if (key === this.section.key && tab === this.tabIndex) return;
        this.whenLeft(() => {
            this.openSection(key, tab);
        });
    }

    /**
     * Runs `then` unless the user chose to stay on the page with its changes; at once when
     * the page holds none.
     */
    whenLeft(then: () => void): void {
        if (!hasUnsaved()) {
            then();
            return;
        }
        void confirmLeave().then((go) => {
            if (go) then();
        });
    }

    /** The dot beside the shown tab (and its section) while its page holds unapplied changes. */
    private markUnsaved(): void {
        const dirty = hasUnsaved();
        for (const [key, b] of this.navButtons) {
            b.classList.toggle('tab-dirty', dirty && key === this.section.key);
        }
        for (const tab of this.content.querySelectorAll<HTMLElement>('.tab-bar .tab')) {
            tab.classList.toggle('tab-dirty', dirty && tab.classList.contains('active'));
        }
    }

    private unmountCurrent(): void {
        const unmount = this.unmountPage;
        this.unmountPage = null;
        if (unmount !== null) {
            try {
                unmount();
            } catch (failure: unknown) {
                console.error('page unmount failed', failure);
            }
        }
    }

    /** Mounts the current section's tab; a page that loads after the user moved on is dropped. */
    render(): void {
        this.unmountCurrent();
        this.renderGeneration += 1;
        const generation = this.renderGeneration;
        const section = this.section;

        this.pageTitle.textContent = section.title;
        this.pageDesc.textContent = section.description;
        this.footerPage.textContent = section.title;
        this.docLink.hidden = section.docPath === null;
        this.refreshButton.hidden = !(section.key === 'dashboard' && session.kind !== 'offline');

        this.content.replaceChildren();
        const index = Math.min(this.tabIndex, section.tabs.length - 1);
        if (section.tabs.length > 1) {
            const bar = el('div', { className: 'tab-bar', attrs: { role: 'tablist' } });
            section.tabs.forEach((tab, i) => {
                const b = button(
                    tab.label,
                    {
                        className: i === index ? 'tab active' : 'tab',
                        attrs: { role: 'tab', 'aria-selected': String(i === index) },
                    },
                    () => {
                        if (i === this.tabIndex) return;
                        this.whenLeft(() => {
                            this.tabIndex = i;
                            this.render();
                        });
                    },
                );
                bar.append(b);
            });
            this.content.append(bar);
        }
        const tab = section.tabs[index];
        if (tab === undefined) {
            return;
        }
        tab.load().then(
            (page) => {
                if (generation !== this.renderGeneration) {
                    return;
                }
                const container = el('div', {
                    className: 'page',
                    dataset: { page: section.key, tab: String(index) },
                });
                this.content.append(container);
                const unmount = page.mount(container);
                this.unmountPage = typeof unmount === 'function' ? unmount : null;
            },
            (failure: unknown) => {
                if (generation === this.renderGeneration) {
                    this.showError(failure);
                }
            },
        );
    }

    /** "Actualizar": the current page again, and the device card from a fresh status. */
    refresh(): void {
        this.render();
        const kind = session.kind;
        if (kind !== 'tcp' && kind !== 'thingsboard') {
            return;
        }
        session.getStatus().then(
            (status) => {
                [this.sideModel.textContent, this.sideFw.textContent] = deviceCardTexts(status);
            },
            () => {
                this.sideModel.textContent = 'NodeQ';
                this.sideFw.textContent = 'Firmware —';
            },
        );
    }

    private openDocumentation(): void {
        const path = this.section.docPath;
        if (path === null) {
            return;
        }
        openUrl(DOCUMENTATION_SITE + path).catch((failure: unknown) => {
            this.showError(failure);
        });
    }

    // ----- sidebar and footer --------------------------------------------------------------

    setCollapsed(collapsed: boolean, store = true): void {
        this.root.classList.toggle('collapsed', collapsed);
        if (store) {
            writeStored(NAV_COLLAPSED_KEY, collapsed ? '1' : '0');
        }
    }

    showError(failure: unknown): void {
        const { text, detail } = describeFailure(failure);
        setTextWithDetail(this.footerError, text, detail);
        this.footerError.hidden = false;
        clearTimeout(this.errorTimer);
        this.errorTimer = setTimeout(() => {
            this.clearError();
        }, FOOTER_ERROR_MS);
    }

    private clearError(): void {
        clearTimeout(this.errorTimer);
        this.footerError.hidden = true;
        this.footerError.textContent = '';
    }
}
