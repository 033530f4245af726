/**
 * The two screens of the application and the moves between them: login → frame
 * on a connect or an offline start; frame → login on disconnect or a lost device.
 */
import { session } from '../session';
import { Frame, type FrameCallbacks } from './frame';
import { LoginScreen } from './login';

export interface App {
    readonly login: LoginScreen;
    readonly frame: Frame;
    /** The connection-lost flow (also the frame hook `appConnectionLost`). */
    connectionLost(): void;
    disconnect(): void;
    dispose(): void;
}

export type FileActions = Pick<FrameCallbacks, 'exportConfiguration' | 'importConfiguration'>;

export function startApp(
    container: HTMLElement,
    ready: Promise<void>,
    fileActions: FileActions = {},
): App {
    document.title = 'Ostrel Configurator';
    let losing = false;

    const showLogin = (): void => {
        frame.leave();
        login.root.hidden = false;
    };

    const app: App = {
        get login() {
            return login;
        },
        get frame() {
            return frame;
        },
        connectionLost() {
            if (losing || session.kind === null) {
                return;
            }
            losing = true;
            frame.leave();
            // The record goes at once; a link's disconnect command finishes on its own.
            void session.close().finally(() => {
                losing = false;
            });
            login.root.hidden = false;
            login.connectionLost();
        },
        disconnect() {
            frame.leave();
            void session.close();
            showLogin();
            login.reset();
        },
        dispose() {
            frame.dispose();
            container.replaceChildren();
        },
    };

    const login = new LoginScreen({
        enterFrame: () => {
            login.root.hidden = true;
            login.hideError();
            frame.show();
        },
        openFirmwarePage: () => {
            frame.openSection('maintenance', 1);
        },
    });
    const frame = new Frame({
        disconnect: () => {
            app.disconnect();
        },
        connectionLost: () => {
            app.connectionLost();
        },
        ...fileActions,
    });

    container.replaceChildren(login.root, frame.root);
    login.watchCore(ready);
    void login.fillRemembered();
    return app;
}
