import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Mock } from 'vitest';
import { errorEnvelope, FakeCore, okEnvelope } from './testing/fakeCore';
import type { CoreCall } from './testing/fakeCore';
import { FakeEventSource } from './testing/fakeEventSource';
import { sentRequests } from './testing/requests';

type Bridge = typeof import('./index');

/** A fresh copy of the bridge module, so each test chooses its transport anew. */
async function loadBridge(): Promise<Bridge> {
    vi.resetModules();
    return import('./index');
}

afterEach(() => {
    delete window.ostrelCore;
    window.history.replaceState(null, '', '/');
    document.body.replaceChildren();
    localStorage.clear();
    sessionStorage.clear();
});

describe('bridge in the desktop window', () => {
    let core: FakeCore;
    let answer: (call: CoreCall) => unknown;

    beforeEach(() => {
        answer = () => okEnvelope(null);
        core = new FakeCore((call) => answer(call));
        window.ostrelCore = Promise.resolve(core);
        // Even with a token in the address, the window's channel wins.
        window.history.replaceState(null, '', '/?token=ignored');
        vi.stubGlobal('fetch', vi.fn());
    });

    it('uses the channel and never fetch', async () => {
        const bridge = await loadBridge();
        answer = () => okEnvelope({ version: 7 });

        expect(bridge.bridgeKind()).toBe('window');
        await expect(bridge.whenReady()).resolves.toBeUndefined();
        await expect(
            bridge.invoke('rtu_get_ota_status', { host: 'h', token: 't' }),
        ).resolves.toEqual({ version: 7 });
        await expect(bridge.invoke('serial_disconnect')).resolves.toEqual({ version: 7 });
        expect(core.calls.map((call) => [call.name, call.argsJson])).toEqual([
            ['rtu_get_ota_status', '{"host":"h","token":"t"}'],
            ['serial_disconnect', '{}'],
        ]);
        expect(fetch).not.toHaveBeenCalled();
    });

    it('rejects with an Error carrying the core error text', async () => {
        const bridge = await loadBridge();
        answer = () => errorEnvelope('rtu_set_dout: argumento "number" no válido');
        const failure = bridge.invoke('rtu_set_dout', { number: -1 });
        await expect(failure).rejects.toBeInstanceOf(Error);
        await expect(failure).rejects.toThrowError(
            new Error('rtu_set_dout: argumento "number" no válido'),
        );
    });

    it('passes save dialog options and returns the path or null', async () => {
        const bridge = await loadBridge();
        const filters = [{ name: 'CSV', extensions: ['csv'] }];

        answer = () => okEnvelope('/home/tecnico/log.csv');
        await expect(bridge.saveDialog({ defaultPath: 'log.csv', filters })).resolves.toBe(
            '/home/tecnico/log.csv',
        );
        answer = () => okEnvelope(null);
        await expect(bridge.saveDialog({})).resolves.toBeNull();
        answer = () => okEnvelope(42);
        await expect(bridge.saveDialog({})).rejects.toThrowError('Respuesta no válida');

        expect(core.calls.map((call) => JSON.parse(call.argsJson) as unknown)).toEqual([
            { defaultPath: 'log.csv', filters },
            { defaultPath: '', filters: [] },
            { defaultPath: '', filters: [] },
        ]);
        expect(core.calls.every((call) => call.method === 'platform')).toBe(true);
    });

    it('reaches the credential store and the system browser through core.platform', async () => {
        const bridge = await loadBridge();
        answer = (call) => okEnvelope(call.name === 'secret_get' ? 'pw-guardada' : null);

        await expect(bridge.secrets.get('rtu:h')).resolves.toBe('pw-guardada');
        await expect(bridge.secrets.set('rtu:h', 'nueva')).resolves.toBeUndefined();
        await expect(bridge.secrets.delete('rtu:h')).resolves.toBeUndefined();
        await expect(bridge.openUrl('https://example.com/manual')).resolves.toBeUndefined();

        expect(core.calls.map((call) => [call.method, call.name, call.argsJson])).toEqual([
            ['platform', 'secret_get', '{"key":"rtu:h"}'],
            ['platform', 'secret_set', '{"key":"rtu:h","secret":"nueva"}'],
            ['platform', 'secret_delete', '{"key":"rtu:h"}'],
            ['platform', 'open_url', '{"url":"https://example.com/manual"}'],
        ]);
    });

    it('rejects secrets calls with the platform error text', async () => {
        const bridge = await loadBridge();
        answer = () => errorEnvelope('No hay almacén de credenciales en este sistema');
        for (const call of [
            () => bridge.secrets.get('k'),
            () => bridge.secrets.set('k', 's'),
            () => bridge.secrets.delete('k'),
        ]) {
            await expect(call()).rejects.toThrowError(
                new Error('No hay almacén de credenciales en este sistema'),
            );
        }
    });

    it('delivers events to listen() handlers until they unsubscribe', async () => {
        const bridge = await loadBridge();
        const handler = vi.fn<(payload: { sent: number; total: number }) => void>();
        const unsubscribe = bridge.listen('ota-progress', handler);
        await bridge.whenReady();

        core.emit('ota-progress', { sent: 1, total: 3 });
        unsubscribe();
        core.emit('ota-progress', { sent: 3, total: 3 });

        expect(handler.mock.calls).toEqual([[{ sent: 1, total: 3 }]]);
    });
});

describe('bridge in a browser (serve mode)', () => {
    const TOKEN = 'tok-8f3a-secreto';
    let fetchMock: Mock<typeof fetch>;

    beforeEach(() => {
        fetchMock = vi.fn<typeof fetch>(() =>
            Promise.resolve(new Response('{"ok":true,"result":"valor"}', { status: 200 })),
        );
        vi.stubGlobal('fetch', fetchMock);
        FakeEventSource.instances = [];
        vi.stubGlobal('EventSource', FakeEventSource);
    });

    it('takes the token from the address and sends it on every request', async () => {
        window.history.replaceState(null, '', `/?token=${TOKEN}`);
        const bridge = await loadBridge();

        expect(bridge.bridgeKind()).toBe('http');
        await expect(bridge.whenReady()).resolves.toBeUndefined();
        await expect(bridge.invoke('rtu_auth', { host: 'h', password: 'pw' })).resolves.toBe(
            'valor',
        );
        await expect(bridge.secrets.get('rtu:h')).resolves.toBe('valor');

        const requests = sentRequests(fetchMock);
        expect(requests.map((request) => request.url)).toEqual([
            '/api/invoke/rtu_auth',
            '/api/platform/secret_get',
        ]);
        for (const request of requests) {
            expect(request.headers.get('Authorization')).toBe(`Bearer ${TOKEN}`);
        }
    });

    it('keeps the token and the secrets out of the page storage', async () => {
        const setItem = vi.spyOn(Storage.prototype, 'setItem');
        window.history.replaceState(null, '', `/?token=${TOKEN}`);
        const bridge = await loadBridge();

        await bridge.whenReady();
        await bridge.invoke('rtu_auth', { host: 'h', password: 'pw' });
        await bridge.secrets.set('rtu:h', 'pw');
        await bridge.secrets.get('rtu:h');
        bridge.listen('ota-progress', () => undefined)();

        expect(setItem).not.toHaveBeenCalled();
        expect(localStorage.length).toBe(0);
        expect(sessionStorage.length).toBe(0);
        expect(document.cookie).not.toContain(TOKEN);
    });

    it('is not ready without a token, and says so', async () => {
        const bridge = await loadBridge();
        expect(bridge.bridgeKind()).toBe('http');
        await expect(bridge.whenReady()).rejects.toThrowError('Falta el token de acceso');
        await expect(bridge.invoke('rtu_get_status')).rejects.toThrowError(
            'Falta el token de acceso',
        );
        expect(fetchMock).not.toHaveBeenCalled();
    });

    it('chooses the transport once, at first use', async () => {
        window.history.replaceState(null, '', `/?token=${TOKEN}`);
        const bridge = await loadBridge();
        expect(bridge.bridgeKind()).toBe('http');

        window.ostrelCore = Promise.resolve(new FakeCore(() => okEnvelope(null)));
        window.history.replaceState(null, '', '/');
        expect(bridge.bridgeKind()).toBe('http');
        await bridge.invoke('rtu_get_status');
        expect(fetchMock).toHaveBeenCalledOnce();
    });
});
