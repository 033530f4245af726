import { describe, expect, it } from 'vitest';
import { friendlyError } from './errors';
import { CommandLimiter, redact } from './limiter';
import { ControlledInvoker, settle } from './testing/fakeInvoker';

function setup() {
    const core = new ControlledInvoker();
    const lines: string[] = [];
    let clock = 1000;
    const limiter = new CommandLimiter(
        core.invoke,
        { debug: (l) => lines.push(l), error: (l) => lines.push(l) },
        () => clock,
    );
    return {
        core,
        lines,
        limiter,
        advance: (ms: number) => {
            clock += ms;
        },
    };
}

describe('command limiter', () => {
    it('runs two HTTP-class calls at once; the third starts, and logs, only when a slot frees', async () => {
        const { core, lines, limiter } = setup();
        const results = [
            limiter.call('rtu_get_status', {}),
            limiter.call('rtu_get_slaves', {}),
            limiter.call('rtu_get_config', { module: 'wifi' }),
        ];
        await settle();
        expect(core.commands).toEqual(['rtu_get_status', 'rtu_get_slaves']);
        expect(lines).toEqual([
            '[api] ▶ rtu_get_status  (activas: 1, cola http:0 modb:0)',
            '[api] ▶ rtu_get_slaves  (activas: 2, cola http:0 modb:0)',
        ]);

        core.last('rtu_get_slaves').resolve('slaves');
        await settle();
        expect(core.commands).toEqual(['rtu_get_status', 'rtu_get_slaves', 'rtu_get_config']);
        expect(lines.slice(2)).toEqual([
            '[api] ✓ rtu_get_slaves  0ms',
            '[api] ▶ rtu_get_config  (activas: 2, cola http:0 modb:0)',
        ]);
        core.last('rtu_get_status').resolve('status');
        core.last('rtu_get_config').resolve('config');
        expect(await Promise.all(results)).toEqual(['status', 'slaves', 'config']);
        expect(limiter.active).toBe(0);
    });

    it('serves waiters of a class in arrival order', async () => {
        const { core, limiter } = setup();
        const order: string[] = [];
        const calls = ['a', 'b', 'c', 'd', 'e'].map((name) =>
            limiter.call(name, {}).then(() => order.push(name)),
        );
        await settle();
        expect(core.commands).toEqual(['a', 'b']);
        core.last('b').resolve(null);
        await settle();
        core.last('a').resolve(null);
        await settle();
        expect(core.commands).toEqual(['a', 'b', 'c', 'd']);
        core.last('d').resolve(null);
        await settle();
        core.last('c').resolve(null);
        await settle();
        core.last('e').resolve(null);
        await Promise.all(calls);
        expect(core.commands).toEqual(['a', 'b', 'c', 'd', 'e']);
        expect(order).toEqual(['b', 'a', 'd', 'c', 'e']);
    });

    it('gives the Modbus class its own single slot', async () => {
        const { core, lines, limiter } = setup();
        void limiter.call('rtu_read_input_regs', {});
        void limiter.call('rtu_write_holding_regs', {});
        void limiter.call('rtu_get_status', {});
        void limiter.call('rtu_get_slaves', {});
        await settle();
        expect(core.commands).toEqual(['rtu_read_input_regs', 'rtu_get_status', 'rtu_get_slaves']);
        expect(lines.at(-1)).toBe('[api] ▶ rtu_get_slaves  (activas: 3, cola http:0 modb:1)');
        core.last('rtu_read_input_regs').resolve([1]);
        await settle();
        expect(core.commands.at(-1)).toBe('rtu_write_holding_regs');
    });

    it('releases the slot of a failed call and passes its text on unchanged', async () => {
        const { core, lines, limiter, advance } = setup();
        const first = limiter.call('rtu_get_status', {});
        void limiter.call('rtu_get_slaves', {});
        const third = limiter.call('rtu_get_io_status', {});
        await settle();
        advance(42);
        core.last('rtu_get_status').reject(new Error('error sending request for url (http://x/)'));
        await expect(first).rejects.toThrow('error sending request for url (http://x/)');
        expect(lines).toContain(
            '[api] ✗ rtu_get_status  42ms  error: error sending request for url (http://x/)',
        );
        await settle();
        expect(core.commands).toContain('rtu_get_io_status');
        core.last('rtu_get_io_status').reject('plain text failure');
        await expect(third).rejects.toThrow('plain text failure');
    });

    it('lets one ThingsBoard two-way RPC out at a time, with one-way calls beside it', async () => {
        const { core, limiter } = setup();
        const a = limiter.callTwoWay('tb_rpc_twoway', { method: 'a' });
        const b = limiter.callTwoWay('tb_rpc_twoway', { method: 'b' });
        void limiter.call('tb_rpc_oneway', { method: 'c' });
        await settle();
        expect(core.calls.map((c) => c.args.method)).toEqual(['a', 'c']);
        core.calls[0]?.reject(new Error('timed out'));
        await expect(a).rejects.toThrow('timed out');
        await settle();
        expect(core.calls.map((c) => c.args.method)).toEqual(['a', 'c', 'b']);
        core.calls[2]?.resolve('B');
        expect(await b).toBe('B');
    });

    it('fails every waiter at close, and lets running calls finish', async () => {
        const { core, limiter } = setup();
        const running = limiter.call('rtu_get_status', {});
        void limiter.call('rtu_get_slaves', {});
        const waitingHttp = limiter.call('rtu_get_config', {});
        const runningModbus = limiter.call('rtu_read_input_regs', {});
        const waitingModbus = limiter.call('rtu_read_holding_regs', {});
        const gated = limiter.callTwoWay('tb_rpc_twoway', {});
        const waitingGate = limiter.callTwoWay('tb_rpc_twoway', {});
        await settle();
        limiter.failWaiters('Sesión desconectada');
        for (const waiting of [waitingHttp, waitingModbus, waitingGate, gated]) {
            await expect(waiting).rejects.toThrow('Sesión desconectada');
        }
        core.last('rtu_get_status').resolve('still arrives');
        core.last('rtu_read_input_regs').resolve([7]);
        expect(await running).toBe('still arrives');
        expect(await runningModbus).toEqual([7]);
        // The slots freed by the running calls are usable again.
        void limiter.call('rtu_get_io_status', {});
        await settle();
        expect(core.commands.at(-1)).toBe('rtu_get_io_status');
    });

    it('never writes a secret to a log line', async () => {
        const { core, lines, limiter } = setup();
        const calls = [
            limiter.call('rtu_auth', { host: 'h', password: 's3cr3t-pw' }),
            limiter.call('bt_rpc', { method: 'login', params: 'dev-pass' }),
        ];
        await settle();
        core.last('rtu_auth').reject(new Error('refused s3cr3t-pw here'));
        core.last('bt_rpc').reject(new Error('bad dev-pass'));
        await Promise.allSettled(calls);
        const text = lines.join('\n');
        expect(text).not.toContain('s3cr3t-pw');
        expect(text).not.toContain('dev-pass');
        expect(text).toContain('[api] ✗ rtu_auth  0ms  error: refused *** here');
        // The caller still gets the error text unchanged.
        await expect(calls[0]).rejects.toThrow('refused s3cr3t-pw here');
        expect(redact('a next b', { params: { actual: 'old', next: 'next' } })).toBe('a *** b');
    });
});

describe('friendly error text', () => {
    it.each([
        ['operation timed out', 'El equipo no respondió (timeout)'],
        ['Timeout', 'El equipo no respondió (timeout)'],
        ['time   out', 'El equipo no respondió (timeout)'],
        [
            'tcp connect error: Connection refused (os error 111)',
            'Conexión rechazada por el equipo',
        ],
        ['connection reset by peer', 'Conexión interrumpida'],
        ['Connection aborted', 'Conexión interrumpida'],
        ['Network unreachable', 'Red no disponible'],
        ['No route to host', 'Red no disponible'],
        ['failed name resolution', 'No se encontró el equipo en la red'],
        ['dns error', 'No se encontró el equipo en la red'],
        ['HTTP 401', 'Sin autorización — la sesión puede haber expirado'],
        ['Unauthorized', 'Sin autorización — la sesión puede haber expirado'],
        ['status 500', 'Error interno del equipo'],
        ['Internal Server Error', 'Error interno del equipo'],
        ['Failed to fetch', 'Error de red al contactar el equipo'],
        ['os error 10060', 'Error de red al contactar el equipo'],
        ['Contraseña incorrecta', 'Contraseña incorrecta'],
        // Earlier rows win: a time-out that also mentions 401 reads as a time-out.
        ['401 timed out', 'El equipo no respondió (timeout)'],
    ])('%s → %s', (message, shown) => {
        expect(friendlyError(new Error(message))).toBe(shown);
    });

    it('maps non-Error failures by their string form', () => {
        expect(friendlyError('connection refused')).toBe('Conexión rechazada por el equipo');
        expect(friendlyError(404)).toBe('404');
    });
});
