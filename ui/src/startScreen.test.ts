import { describe, expect, it } from 'vitest';
import { APP_NAME, APP_VERSION } from './appInfo';
import { mountStartScreen, STATUS_CONNECTING, STATUS_READY } from './startScreen';

function deferred() {
    let resolve: () => void = () => undefined;
    let reject: (error: Error) => void = () => undefined;
    const promise = new Promise<void>((res, rej) => {
        resolve = res;
        reject = rej;
    });
    return { promise, resolve, reject };
}

function status(): HTMLElement | null {
    return document.getElementById('core-status');
}

describe('start screen', () => {
    it('shows name and version, and the core status once the bridge is ready', async () => {
        const container = document.createElement('div');
        document.body.replaceChildren(container);
        const ready = deferred();
        mountStartScreen(container, ready.promise);

        expect(document.title).toBe(APP_NAME);
        expect(container.querySelector('h1')?.textContent).toBe('Ostrel Configurator');
        expect(container.textContent).toContain(APP_VERSION);
        expect(APP_VERSION).toBe('5.0.1');
        expect(status()?.textContent).toBe(STATUS_CONNECTING);
        expect(STATUS_CONNECTING).toBe('Conectando con el núcleo…');

        ready.resolve();
        await ready.promise;
        expect(status()?.textContent).toBe(STATUS_READY);
        expect(STATUS_READY).toBe('Núcleo listo');
    });

    it('shows why the bridge can never come up', async () => {
        const container = document.createElement('div');
        document.body.replaceChildren(container);
        const ready = deferred();
        mountStartScreen(container, ready.promise);

        ready.reject(new Error('Falta el token de acceso'));
        await ready.promise.catch(() => undefined);
        expect(status()?.textContent).toBe('Falta el token de acceso');
        expect(status()?.dataset.state).toBe('error');
    });
});
