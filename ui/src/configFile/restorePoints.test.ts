import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { session } from '../session';
import { bridgeState, commandsCalled, resetBridge } from '../shell/testing/fakeBridge';
import { listRestorePoints, takeRestorePoint } from './restorePoints';

vi.mock('../bridge', async () => (await import('../shell/testing/fakeBridge')).fakeBridgeModule);

/** Each module read answers an object naming its module. */
function moduleAnswers(args: Record<string, unknown>): unknown {
    const module = String(args.module);
    if (module === 'wifi') {
        return { wifi_ap: { ssid: 'ap' }, wifi_sta: { ssid: 'sta', password: 'clave' } };
    }
    if (module === 'mqtt_cert') {
        return { certificate: 'CERT' };
    }
    return { name: module };
}

describe('takeRestorePoint', () => {
    beforeEach(() => {
        resetBridge();
    });
    afterEach(async () => {
        await session.close();
        document.body.replaceChildren();
    });

    it('reads the whole configuration and stores it for the device with its firmware', async () => {
        bridgeState.answers = {
            rtu_auth: 'tok',
            rtu_get_config: moduleAnswers,
            rtu_get_status: { version: 5000 },
            restore_point_write: '20270103T235005123Z-1a2b3c',
        };
        await session.openTcp('10.0.0.7', 'pw');
        const taken = takeRestorePoint('firmware');
        await vi.waitFor(() => {
            expect(document.querySelector('.progress-dialog')).not.toBeNull();
        });
        const { id, where } = await taken;
        expect(id).toBe('20270103T235005123Z-1a2b3c');
        expect(where).toContain('Puntos de restauración');
        expect(where).toContain('antes de actualizar firmware');
        expect(document.querySelector('.progress-dialog')).toBeNull();
        const write = bridgeState.calls.find((c) => c.command === 'restore_point_write');
        expect(write?.args).toEqual({
            identity: 'tcp:10.0.0.7',
            reason: 'firmware',
            firmware: 5000,
            contents: {
                wifi_ap: { ssid: 'ap' },
                wifi_sta: { ssid: 'sta', password: 'clave' },
                lora: { name: 'lora' },
                modem: { name: 'modem' },
                mqtt: { name: 'mqtt', certificate: 'CERT' },
                ntp: { name: 'ntp' },
                serial: { name: 'serial' },
                modbus: { name: 'modbus' },
                sms: { name: 'sms' },
                bluetooth: { name: 'bt' },
                io: { name: 'io' },
                script: { name: 'script' },
                info: { name: 'info' },
            },
        });
    });

    it('stores nothing when a module read fails, and closes its progress', async () => {
        bridgeState.answers = {
            rtu_auth: 'tok',
            rtu_get_config: (args: Record<string, unknown>) => {
                if (args.module === 'serial') throw new Error('timed out');
                return moduleAnswers(args);
            },
        };
        await session.openTcp('10.0.0.7', 'pw');
        await expect(takeRestorePoint('import')).rejects.toThrow('timed out');
        expect(commandsCalled()).not.toContain('restore_point_write');
        expect(document.querySelector('.progress-dialog')).toBeNull();
    });

    it('is refused offline and without a session, with nothing read or stored', async () => {
        await expect(takeRestorePoint('manual')).rejects.toThrow('equipo conectado');
        session.openOffline();
        await expect(takeRestorePoint('manual')).rejects.toThrow('equipo conectado');
        expect(bridgeState.calls).toEqual([]);
    });

    it('lists the points of the session device as the core gives them', async () => {
        bridgeState.answers = {
            rtu_auth: 'tok',
            restore_point_list: [
                {
                    id: 'b',
                    reason: 'import',
                    created: '2027-01-03T23:50:05.123Z',
                    firmware: null,
                    size: 900,
                },
                { id: 'a', reason: 'odd', created: '2027-01-03T23:40:00.000Z', size: 800 },
            ],
        };
        await session.openTcp('10.0.0.8', 'pw');
        const points = await listRestorePoints();
        expect(bridgeState.calls.at(-1)).toEqual({
            command: 'restore_point_list',
            args: { identity: 'tcp:10.0.0.8' },
        });
        expect(points.map((p) => [p.id, p.reason, p.firmware, p.size])).toEqual([
            ['b', 'import', null, 900],
            ['a', null, null, 800],
        ]);
    });
});
