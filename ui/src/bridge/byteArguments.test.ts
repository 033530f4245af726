// Byte arguments on both transports: the window reads large ones apart from the call's text,
// serve mode writes them into the request body; the core receives the same bytes either way.
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Mock } from 'vitest';
import { BYTE_LIST_MIN } from './argumentsText';
import { createHttpTransport } from './httpTransport';
import { outgoingBytes } from './outgoingBytes';
import { FakeCore, okEnvelope } from './testing/fakeCore';
import { createWindowTransport } from './windowTransport';

function image(length: number): Uint8Array {
    const bytes = new Uint8Array(length);
    for (let i = 0; i < length; i++) bytes[i] = (i * 31 + 7) & 255;
    return bytes;
}

afterEach(() => {
    delete window.ostrelOutgoing;
});

describe('window transport: byte arguments', () => {
    it('sends large ones apart and the core reads every byte of each', async () => {
        const core = new FakeCore(() => okEnvelope(null));
        const transport = createWindowTransport(Promise.resolve(core));
        const fileBytes = image(BYTE_LIST_MIN * 3 + 17);
        const other = Array.from(image(BYTE_LIST_MIN)); // a list of numbers counts too
        await transport.invoke('rtu_ota_from_file', {
            host: 'h',
            token: 't',
            fileBytes,
            other,
            fileName: 'rtu.bin',
        });
        const [call] = core.calls;
        expect(call?.method).toBe('invokeWithBytes');
        expect(JSON.parse(call?.argsJson ?? '')).toEqual({
            host: 'h',
            token: 't',
            fileName: 'rtu.bin',
        });
        expect(call?.bytes?.fileBytes).toEqual(fileBytes);
        expect(call?.bytes?.other).toEqual(new Uint8Array(other));
    });

    it('lets the bytes go once the call has answered, also when it failed', async () => {
        const core = new FakeCore(() => JSON.stringify({ ok: false, error: 'no' }));
        const transport = createWindowTransport(Promise.resolve(core));
        await expect(
            transport.invoke('rtu_ota_legacy', { host: 'h', fileBytes: image(BYTE_LIST_MIN) }),
        ).rejects.toThrow('no');
        expect(window.ostrelOutgoing?.read(1, 'fileBytes', 0, 1)).toBeNull();
    });

    it('keeps small ones and lists that are not bytes in the text', async () => {
        const core = new FakeCore(() => okEnvelope(null));
        const transport = createWindowTransport(Promise.resolve(core));
        const notBytes = [...Array.from({ length: BYTE_LIST_MIN }, () => 1), 256];
        await transport.invoke('x', { small: new Uint8Array([1, 2, 255]), notBytes });
        const [call] = core.calls;
        expect(call?.method).toBe('invoke');
        expect(JSON.parse(call?.argsJson ?? '')).toEqual({ small: [1, 2, 255], notBytes });
    });

    it('refuses reads outside the bytes it holds', () => {
        const outgoing = outgoingBytes(window);
        expect(window.ostrelOutgoing).toBe(outgoing);
        const ticket = outgoing.put({ b: image(10) });
        expect(outgoing.read(ticket, 'b', 8, 2)).toEqual(image(10).subarray(8));
        expect(outgoing.read(ticket, 'b', 8, 3)).toBeNull();
        expect(outgoing.read(ticket, 'b', -1, 1)).toBeNull();
        expect(outgoing.read(ticket, 'c', 0, 1)).toBeNull();
        expect(outgoing.read(ticket + 1, 'b', 0, 1)).toBeNull();
    });
});

describe('serve mode: byte arguments', () => {
    it('writes them into the body as the JSON text of their numbers', async () => {
        const fetchMock: Mock<typeof fetch> = vi.fn<typeof fetch>(() =>
            Promise.resolve(new Response(okEnvelope(null), { status: 200 })),
        );
        vi.stubGlobal('fetch', fetchMock);
        const fileBytes = image(BYTE_LIST_MIN + 5);
        await createHttpTransport('a'.repeat(32)).invoke('rtu_ota_from_file', {
            host: 'h',
            fileBytes,
        });
        const body = fetchMock.mock.calls[0]?.[1]?.body;
        expect(body).toBeInstanceOf(Uint8Array);
        const sent = JSON.parse(new TextDecoder().decode(body as Uint8Array)) as {
            host: string;
            fileBytes: number[];
        };
        expect(sent.host).toBe('h');
        expect(new Uint8Array(sent.fileBytes)).toEqual(fileBytes);
    });
});
