import { APP_NAME, APP_VERSION } from './appInfo';

export const STATUS_CONNECTING = 'Conectando con el núcleo…';
export const STATUS_READY = 'Núcleo listo';

/**
 * The start screen: product name, version and whether the core is reachable.
 * `ready` is the bridge's readiness; nothing here talks to the device.
 */
export function mountStartScreen(container: HTMLElement, ready: Promise<void>): () => void {
    const doc = container.ownerDocument;
    doc.title = APP_NAME;

    const main = doc.createElement('main');
    main.className = 'start-screen';

    const heading = doc.createElement('h1');
    heading.id = 'app-name';
    heading.textContent = APP_NAME;

    const version = doc.createElement('p');
    version.id = 'app-version';
    version.className = 'app-version';
    version.textContent = `Versión ${APP_VERSION}`;

    const status = doc.createElement('p');
    status.id = 'core-status';
    status.className = 'core-status';
    status.setAttribute('role', 'status');
    status.dataset.state = 'connecting';
    status.textContent = STATUS_CONNECTING;

    main.append(heading, version, status);
    container.replaceChildren(main);

    let mounted = true;
    ready.then(
        () => {
            if (mounted) {
                status.dataset.state = 'ready';
                status.textContent = STATUS_READY;
            }
        },
        (error: unknown) => {
            if (mounted) {
                status.dataset.state = 'error';
                status.textContent =
                    error instanceof Error ? error.message : 'No se pudo conectar con el núcleo';
            }
        },
    );

    return () => {
        mounted = false;
        main.remove();
    };
}
