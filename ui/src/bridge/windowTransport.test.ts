import { describe, expect, it, vi } from 'vitest';
import { errorEnvelope, FakeCore, okEnvelope } from './testing/fakeCore';
import type { CoreCall } from './testing/fakeCore';
import type { CoreObject } from './types';
import { createWindowTransport } from './windowTransport';

function transportWith(respond: (call: CoreCall) => unknown) {
    const core = new FakeCore(respond);
    return { core, transport: createWindowTransport(Promise.resolve(core)) };
}

describe('window transport: commands', () => {
    it('resolves with the result of an ok envelope', async () => {
        const status = { uptime: 12, rssi: -61, name: 'NodeQ' };
        const { transport } = transportWith(() => okEnvelope(status));
        await expect(
            transport.invoke('rtu_get_status', { host: 'h', token: 't' }),
        ).resolves.toEqual(status);
    });

    it('rejects with exactly the error text of an error envelope', async () => {
        const text = 'Contraseña incorrecta';
        const { transport } = transportWith(() => errorEnvelope(text));
        const failure = transport.invoke('rtu_auth', { host: 'h', password: 'x' });
        await expect(failure).rejects.toBeInstanceOf(Error);
        await expect(failure).rejects.toThrowError(new Error(text));
    });

    it('sends the command name and the arguments as one JSON text', async () => {
        const { core, transport } = transportWith(() => okEnvelope(null));
        const args = {
            port: 'COM3',
            baudRate: 9600,
            parity: 0,
            slaveId: 1,
            data: { a: [1, null] },
        };
        await transport.invoke('serial_connect', args);
        await transport.invoke('serial_disconnect', {});
        expect(core.calls).toHaveLength(2);
        const [first, second] = core.calls;
        expect(first?.method).toBe('invoke');
        expect(first?.name).toBe('serial_connect');
        expect(typeof first?.argsJson).toBe('string');
        expect(JSON.parse(first?.argsJson ?? '')).toEqual(args);
        expect(second?.argsJson).toBe('{}');
    });

    it('rejects arguments that cannot be sent as JSON without calling the core', async () => {
        const { core, transport } = transportWith(() => okEnvelope(null));
        await expect(transport.invoke('rtu_set_dout', { number: 10n })).rejects.toThrow();
        expect(core.calls).toHaveLength(0);
    });

    it('keeps concurrent calls apart', async () => {
        const { transport } = transportWith((call) => {
            const args = JSON.parse(call.argsJson) as { from: number };
            return okEnvelope(args.from * 2);
        });
        const results = await Promise.all(
            [1, 2, 3].map((from) => transport.invoke('rtu_get_log', { from, count: 1 })),
        );
        expect(results).toEqual([2, 4, 6]);
    });

    it('waits for the channel before the first call', async () => {
        let resolveCore: (core: CoreObject) => void = () => undefined;
        const pending = new Promise<CoreObject>((resolve) => {
            resolveCore = resolve;
        });
        const transport = createWindowTransport(pending);
        const readySpy = vi.fn();
        void transport.ready.then(readySpy);
        const result = transport.invoke('list_serial_ports', {});

        await new Promise((resolve) => setTimeout(resolve, 5));
        expect(readySpy).not.toHaveBeenCalled();

        const core = new FakeCore(() => okEnvelope(['/dev/ttyUSB0']));
        resolveCore(core);
        await expect(result).resolves.toEqual(['/dev/ttyUSB0']);
        expect(readySpy).toHaveBeenCalledOnce();
        expect(core.calls).toHaveLength(1);
    });

    it('reports a channel that never came up on ready and on every call', async () => {
        const transport = createWindowTransport(Promise.reject(new Error('transport closed')));
        await expect(transport.ready).rejects.toThrowError(
            'No se pudo conectar con el núcleo: transport closed',
        );
        await expect(transport.invoke('rtu_get_status', {})).rejects.toThrowError(
            'No se pudo conectar con el núcleo: transport closed',
        );
    });
});

describe('window transport: platform services', () => {
    it.each([
        [
            'save_dialog',
            { defaultPath: 'log.csv', filters: [{ name: 'CSV', extensions: ['csv'] }] },
        ],
        ['open_url', { url: 'https://example.com/docs' }],
        ['secret_get', { key: 'rtu:192.168.1.10' }],
        ['secret_set', { key: 'rtu:192.168.1.10', secret: 's3cr3t' }],
        ['secret_delete', { key: 'rtu:192.168.1.10' }],
    ] as const)('passes %s and its arguments to core.platform', async (op, args) => {
        const { core, transport } = transportWith(() => okEnvelope('done'));
        await expect(transport.platform(op, args)).resolves.toBe('done');
        expect(core.calls).toEqual([
            { method: 'platform', name: op, argsJson: JSON.stringify(args) },
        ]);
    });

    it('rejects with the platform error text', async () => {
        const text = 'No hay ningún almacén de credenciales disponible';
        const { transport } = transportWith(() => errorEnvelope(text));
        await expect(
            transport.platform('secret_set', { key: 'k', secret: 's' }),
        ).rejects.toThrowError(new Error(text));
    });
});

describe('window transport: events', () => {
    async function connected() {
        const { core, transport } = transportWith(() => okEnvelope(null));
        await transport.ready;
        return { core, transport };
    }

    it('delivers payloads until the handler unsubscribes', async () => {
        const { core, transport } = await connected();
        const handler = vi.fn();
        const unsubscribe = transport.subscribe('ota-progress', handler);
        await Promise.resolve();

        core.emit('ota-progress', { sent: 1024, total: 4096 });
        core.emit('ota-progress', { sent: 4096, total: 4096 });
        unsubscribe();
        core.emit('ota-progress', { sent: 0, total: 1 });

        expect(handler.mock.calls).toEqual([
            [{ sent: 1024, total: 4096 }],
            [{ sent: 4096, total: 4096 }],
        ]);
    });

    it('gives every listener of an event its own delivery, and only of that event', async () => {
        const { core, transport } = await connected();
        const first = vi.fn();
        const second = vi.fn();
        const other = vi.fn();
        transport.subscribe('ota-progress', first);
        const unsubscribeSecond = transport.subscribe('ota-progress', second);
        transport.subscribe('something-else', other);
        await Promise.resolve();

        core.emit('ota-progress', { sent: 1, total: 2 });
        unsubscribeSecond();
        core.emit('ota-progress', { sent: 2, total: 2 });

        expect(first).toHaveBeenCalledTimes(2);
        expect(second).toHaveBeenCalledOnce();
        expect(second).toHaveBeenCalledWith({ sent: 1, total: 2 });
        expect(other).not.toHaveBeenCalled();
    });

    it('connects to the signal once, however often listeners come and go', async () => {
        const { core, transport } = await connected();
        transport.subscribe('ota-progress', () => undefined)();
        await Promise.resolve();
        const handler = vi.fn();
        transport.subscribe('ota-progress', handler);
        await Promise.resolve();

        core.emit('ota-progress', { sent: 5, total: 5 });

        expect(core.signalHandlers).toHaveLength(1);
        expect(handler).toHaveBeenCalledOnce();
    });

    it('keeps delivering to the others when one handler throws', async () => {
        const { core, transport } = await connected();
        const consoleError = vi.spyOn(console, 'error').mockImplementation(() => undefined);
        const after = vi.fn();
        transport.subscribe('ota-progress', () => {
            throw new Error('boom');
        });
        transport.subscribe('ota-progress', after);
        await Promise.resolve();

        core.emit('ota-progress', { sent: 1, total: 1 });

        expect(after).toHaveBeenCalledOnce();
        expect(consoleError).toHaveBeenCalled();
    });
});
