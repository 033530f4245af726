import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Mock } from 'vitest';
import { INVALID_ANSWER } from './envelope';
import {
    createHttpTransport,
    MISSING_TOKEN,
    tokenFromLocation,
    tokenFromSearch,
} from './httpTransport';
import { FakeEventSource } from './testing/fakeEventSource';
import { sentRequests } from './testing/requests';
import type { SentRequest } from './testing/requests';

const TOKEN = 'Zq9+/x y=';

function reply(body: string, status = 200): Response {
    return new Response(body, { status, headers: { 'Content-Type': 'application/json' } });
}

let fetchMock: Mock<typeof fetch>;

beforeEach(() => {
    fetchMock = vi.fn<typeof fetch>();
    vi.stubGlobal('fetch', fetchMock);
    FakeEventSource.instances = [];
    vi.stubGlobal('EventSource', FakeEventSource);
});

afterEach(() => {
    document.body.replaceChildren();
});

function lastRequest(): SentRequest {
    const request = sentRequests(fetchMock).at(-1);
    if (request === undefined) {
        throw new Error('no request was made');
    }
    return request;
}

describe('tokenFromSearch', () => {
    it.each([
        ['?token=abc', 'abc'],
        ['?port=1&token=a%2Bb%20c', 'a+b c'],
        ['?token=', null],
        ['', null],
        ['?other=1', null],
    ])('reads %j as %j', (search, token) => {
        expect(tokenFromSearch(search)).toBe(token);
    });
});

describe('tokenFromLocation', () => {
    const token = 'a1'.repeat(32);
    it.each([
        [`/${token}/`, '', token],
        [`/${token}/index.html`, '?x=1', token],
        [`/${token}`, '', token],
        ['/', `?token=${token}`, token],
        ['/index.html', '', null],
        ['/short/', '', null],
        [`/${token.toUpperCase()}/`, '', null],
    ])('reads %j with %j as %j', (pathname, search, expected) => {
        expect(tokenFromLocation({ pathname, search })).toBe(expected);
    });
});

describe('http transport: commands', () => {
    it('posts the arguments as JSON to the command URL with the bearer token', async () => {
        fetchMock.mockResolvedValue(reply('{"ok":true,"result":"tok"}'));
        const transport = createHttpTransport(TOKEN);
        const args = { host: '192.168.1.10', password: 'pw' };

        await expect(transport.invoke('rtu_auth', args)).resolves.toBe('tok');

        const { url, method, headers, body } = lastRequest();
        expect(url).toBe('/api/invoke/rtu_auth');
        expect(method).toBe('POST');
        expect(headers.get('Authorization')).toBe(`Bearer ${TOKEN}`);
        expect(headers.get('Content-Type')).toBe('application/json');
        expect(body).toEqual(args);
    });

    it('rejects with exactly the error text of an error envelope', async () => {
        const text = 'Sin respuesta del equipo en 192.168.1.10: tiempo agotado';
        fetchMock.mockResolvedValue(reply(JSON.stringify({ ok: false, error: text })));
        await expect(createHttpTransport(TOKEN).invoke('rtu_get_status', {})).rejects.toThrowError(
            new Error(text),
        );
    });

    it.each([
        ['a refused token', reply('forbidden', 403), 'HTTP 403'],
        [
            'a server failure even with an envelope',
            reply('{"ok":true,"result":1}', 500),
            'HTTP 500',
        ],
        ['a body that is not JSON', reply('<html>oops</html>'), `${INVALID_ANSWER} (no es JSON)`],
        ['a JSON body that is no envelope', reply('{"result":1}'), INVALID_ANSWER],
    ])('rejects %s', async (_label, response, message) => {
        fetchMock.mockResolvedValue(response);
        await expect(createHttpTransport(TOKEN).invoke('rtu_get_status', {})).rejects.toThrowError(
            new Error(message),
        );
    });

    it('rejects with a clear text when the core cannot be reached', async () => {
        fetchMock.mockRejectedValue(new TypeError('Failed to fetch'));
        await expect(createHttpTransport(TOKEN).invoke('rtu_get_status', {})).rejects.toThrowError(
            'No se pudo contactar con el núcleo (Failed to fetch)',
        );
    });

    it('without a token is never ready and sends nothing', async () => {
        const transport = createHttpTransport(null);
        await expect(transport.ready).rejects.toThrowError(MISSING_TOKEN);
        await expect(transport.invoke('rtu_get_status', {})).rejects.toThrowError(MISSING_TOKEN);
        await expect(transport.platform('secret_get', { key: 'k' })).rejects.toThrowError(
            MISSING_TOKEN,
        );
        transport.subscribe('ota-progress', () => undefined);
        expect(fetchMock).not.toHaveBeenCalled();
        expect(FakeEventSource.instances).toHaveLength(0);
    });
});

describe('http transport: platform services', () => {
    it.each([
        ['secret_get', { key: 'rtu:h' }, 'stored'],
        ['secret_set', { key: 'rtu:h', secret: 'pw' }, null],
        ['secret_delete', { key: 'rtu:h' }, null],
    ] as const)('posts %s to the core', async (op, args, result) => {
        fetchMock.mockResolvedValue(reply(JSON.stringify({ ok: true, result })));
        await expect(createHttpTransport(TOKEN).platform(op, args)).resolves.toBe(result);
        const { url, method, headers, body } = lastRequest();
        expect(url).toBe(`/api/platform/${op}`);
        expect(method).toBe('POST');
        expect(headers.get('Authorization')).toBe(`Bearer ${TOKEN}`);
        expect(body).toEqual(args);
    });

    it('passes the credential store error text through', async () => {
        const text = 'El sistema no ofrece almacén de credenciales';
        fetchMock.mockResolvedValue(reply(JSON.stringify({ ok: false, error: text })));
        await expect(
            createHttpTransport(TOKEN).platform('secret_get', { key: 'k' }),
        ).rejects.toThrowError(new Error(text));
    });

    it('opens URLs in a new browser tab without asking the core', async () => {
        const open = vi.spyOn(window, 'open').mockReturnValue(null);
        await expect(
            createHttpTransport(TOKEN).platform('open_url', { url: 'https://example.com/a' }),
        ).resolves.toBeNull();
        expect(open).toHaveBeenCalledWith('https://example.com/a', '_blank', 'noopener');
        expect(fetchMock).not.toHaveBeenCalled();
    });

    it('asks for the save path in the page; a full suggested path needs nothing of the core', async () => {
        const chosen = createHttpTransport(TOKEN).platform('save_dialog', {
            defaultPath: '/tmp/config.json',
            filters: [{ name: 'JSON', extensions: ['json'] }],
        });
        const input = await vi.waitUntil(() => document.getElementById('save-dialog-path'));
        expect(input).toBeInstanceOf(HTMLInputElement);
        expect((input as HTMLInputElement).value).toBe('/tmp/config.json');
        document.getElementById('save-dialog-ok')?.click();
        await expect(chosen).resolves.toBe('/tmp/config.json');
        expect(fetchMock).not.toHaveBeenCalled();
    });

    it('proposes a bare file name inside the folder the core names', async () => {
        localStorage.clear();
        fetchMock.mockResolvedValue(
            reply(JSON.stringify({ ok: true, result: '/home/tec/Descargas' })),
        );
        const chosen = createHttpTransport(TOKEN).platform('save_dialog', {
            defaultPath: 'rtu-config.json',
            filters: [{ name: 'JSON', extensions: ['json'] }],
        });
        const input = await vi.waitUntil(() => document.getElementById('save-dialog-path'));
        expect((input as HTMLInputElement).value).toBe('/home/tec/Descargas/rtu-config.json');
        expect(fetchMock.mock.calls[0]?.[0]).toBe('/api/platform/save_folder');
        document.getElementById('save-dialog-ok')?.click();
        await expect(chosen).resolves.toBe('/home/tec/Descargas/rtu-config.json');
    });
});

describe('http transport: events', () => {
    it('opens one stream on the first listener, with the token in its URL', () => {
        const transport = createHttpTransport(TOKEN);
        expect(FakeEventSource.instances).toHaveLength(0);

        transport.subscribe('ota-progress', () => undefined);
        transport.subscribe('ota-progress', () => undefined);
        transport.subscribe('other', () => undefined);

        expect(FakeEventSource.instances).toHaveLength(1);
        expect(FakeEventSource.instances[0]?.url).toBe(
            `/api/events?token=${encodeURIComponent(TOKEN)}`,
        );
    });

    it('dispatches each message to the handlers of its event name', () => {
        const transport = createHttpTransport(TOKEN);
        const progress = vi.fn();
        const progressToo = vi.fn();
        const other = vi.fn();
        transport.subscribe('ota-progress', progress);
        transport.subscribe('ota-progress', progressToo);
        transport.subscribe('other', other);
        const stream = FakeEventSource.instances[0];

        stream?.send('{"event":"ota-progress","payload":{"sent":10,"total":20}}');
        stream?.send('{"event":"other","payload":[1,"dos"]}');
        stream?.send('{"event":"nobody-listens","payload":1}');

        expect(progress.mock.calls).toEqual([[{ sent: 10, total: 20 }]]);
        expect(progressToo.mock.calls).toEqual([[{ sent: 10, total: 20 }]]);
        expect(other.mock.calls).toEqual([[[1, 'dos']]]);
    });

    it('ignores malformed messages and goes on', () => {
        const consoleError = vi.spyOn(console, 'error').mockImplementation(() => undefined);
        const transport = createHttpTransport(TOKEN);
        const handler = vi.fn();
        transport.subscribe('ota-progress', handler);
        const stream = FakeEventSource.instances[0];

        stream?.send('not json');
        stream?.send('{"payload":1}');
        stream?.send('{"event":"ota-progress","payload":{"sent":1,"total":1}}');

        expect(handler.mock.calls).toEqual([[{ sent: 1, total: 1 }]]);
        expect(consoleError).toHaveBeenCalledTimes(2);
    });

    it('stops delivering after unsubscribe and closes the stream when the last listener leaves', () => {
        const transport = createHttpTransport(TOKEN);
        const first = vi.fn();
        const second = vi.fn();
        const offFirst = transport.subscribe('ota-progress', first);
        const offSecond = transport.subscribe('other', second);
        const stream = FakeEventSource.instances[0];

        offFirst();
        offFirst();
        stream?.send('{"event":"ota-progress","payload":1}');
        expect(first).not.toHaveBeenCalled();
        expect(stream?.closed).toBe(false);

        offSecond();
        expect(stream?.closed).toBe(true);
        expect(FakeEventSource.open()).toHaveLength(0);

        transport.subscribe('ota-progress', first);
        expect(FakeEventSource.instances).toHaveLength(2);
        expect(FakeEventSource.open()).toHaveLength(1);
    });
});
