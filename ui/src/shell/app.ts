/**
 * The two screens of the application and the moves between them: login → frame
 * on a connect or an offline start; frame → login on disconnect or a lost device.
 */
import { session } from '../session';
import type { Frame, FrameCallbacks } from './frame';
import { LoginScreen } from './login';
import { guardWindowClose } from './windowClose';

export interface App {
    readonly login: LoginScreen;
    /** The frame; it is loaded once the login screen is up (throws before that). */
    readonly frame: Frame;
    /** Resolves with the frame once its code has loaded. */
    frameLoaded(): Promise<Frame>;
    /**
     * The connection-lost flow (also the frame hook `appConnectionLost`), with the usual
     * message unless given. Ignored while the device is expected to restart.
     */
    connectionLost(message?: string): void;
    disconnect(): void;
    dispose(): void;
}

export type FileActions = Pick<
    FrameCallbacks,
    'exportConfiguration' | 'importConfiguration' | 'compareConfiguration'
>;

export function startApp(
    container: HTMLElement,
    ready: Promise<void>,
    fileActions: FileActions = {},
): App {
    document.title = 'Ostrel Configurator';
    let losing = false;
    const stopGuardingClose = guardWindowClose();
    // The frame and the pages' styles are a chunk of their own, loaded once the login
    // screen can be used: the first screen does not wait for code it does not need.
    let frame: Frame | null = null;
    let frameLoading: Promise<Frame> | null = null;
    const loadFrame = (): Promise<Frame> => {
        frameLoading ??= import('./frame').then(({ Frame }) => {
            frame = new Frame({
                disconnect: () => {
                    app.disconnect();
                },
                connectionLost: (message) => {
                    app.connectionLost(message);
                },
                ...fileActions,
            });
            container.append(frame.root);
            return frame;
        });
        return frameLoading;
    };

    const showLogin = (): void => {
        frame?.leave();
        login.root.hidden = false;
    };

    const app: App = {
        get login() {
            return login;
        },
        get frame() {
            if (frame === null) throw new Error('the frame has not loaded yet');
            return frame;
        },
        frameLoaded: loadFrame,
        connectionLost(message) {
            if (losing || session.kind === null || session.restartExpected) {
                return;
            }
            losing = true;
            frame?.leave();
            // The record goes at once; a link's disconnect command finishes on its own.
            void session.close().finally(() => {
                losing = false;
            });
            login.root.hidden = false;
            login.connectionLost(message);
        },
        disconnect() {
            frame?.leave();
            void session.close();
            showLogin();
            login.reset();
        },
        dispose() {
            stopGuardingClose();
            frame?.dispose();
            container.replaceChildren();
        },
    };

    const login = new LoginScreen({
        enterFrame: () => {
            login.root.hidden = true;
            login.hideError();
            // Loaded long before a login ends, unless the user was very quick.
            void loadFrame().then((shown) => {
                if (login.root.hidden && session.kind !== null) shown.show();
            });
        },
        openFirmwarePage: () => {
            void loadFrame().then((shown) => {
                shown.openSection('maintenance', 1);
            });
        },
    });

    container.replaceChildren(login.root);
    login.watchCore(ready);
    void login.fillRemembered();
    void ready
        .finally(() => loadFrame())
        .catch((failure: unknown) => {
            console.error('the frame did not load', failure);
        });
    return app;
}
