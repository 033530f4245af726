/**
 * The frame's hooks that pages call, reachable without importing the frame itself.
 * The frame installs the real ones when it is shown.
 */
import type { SectionKey } from './sections';

export interface FrameHooks {
    /** Refresh the connection indicator and the buttons that depend on the session. */
    updateHeader(): void;
    /** Show a failure in the footer (friendly text, 6 s). */
    showError(failure: unknown): void;
    /**
     * The device is gone: back to the login screen with the message (the usual one unless
     * given) and countdown.
     */
    connectionLost(message?: string): void;
    /** Open a section at a tab. */
    openSection(key: SectionKey, tab?: number): void;
    /** Set the sidebar device card. */
    setDeviceCard(model: string, firmware: string): void;
    /** Show the current page again, with fresh data. */
    refreshPage(): void;
}

const idle: FrameHooks = {
    updateHeader: () => undefined,
    showError: () => undefined,
    connectionLost: () => undefined,
    openSection: () => undefined,
    setDeviceCard: () => undefined,
    refreshPage: () => undefined,
};

let hooks: FrameHooks = idle;

export function installFrameHooks(next: FrameHooks | null): void {
    hooks = next ?? idle;
}

export function appUpdateHeader(): void {
    hooks.updateHeader();
}

export function appShowError(failure: unknown): void {
    hooks.showError(failure);
}

export function appConnectionLost(message?: string): void {
    hooks.connectionLost(message);
}

export function appOpenSection(key: SectionKey, tab?: number): void {
    hooks.openSection(key, tab);
}

export function appSetDeviceCard(model: string, firmware: string): void {
    hooks.setDeviceCard(model, firmware);
}

export function appRefreshPage(): void {
    hooks.refreshPage();
}
