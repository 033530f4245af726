// The login screen's Bluetooth LE scan read from what the real core answers
// (tests/answer-fixtures/bluetooth.json: the simulated radio with two peripherals).
import { describe, expect, it } from 'vitest';
import { recordedAnswer } from '../testing/recordedAnswers';
import { CommandLimiter } from './limiter';
import { DeviceSession } from './session';
import { answeringInvoker } from './testing/fakeInvoker';

const quiet = { debug: () => undefined, error: () => undefined };

describe('the Bluetooth LE scan with the core answer', () => {
    it('lists every peripheral with its address and name', async () => {
        const invoke = answeringInvoker({ list_bt_devices: recordedAnswer('bluetooth', 'scan') });
        const session = new DeviceSession({ invoke, limiter: new CommandLimiter(invoke, quiet) });
        expect(await session.listBtDevices()).toEqual([
            { address: 'AA:BB:CC:DD:EE:01', name: 'NodeQ-Planta-1' },
            { address: 'AA:BB:CC:DD:EE:02', name: 'NodeQ-Planta-2' },
        ]);
    });
});
