// The device pages' readers against what the real core and simulator answered
// (tests/answer-fixtures/devicePages.json).
import { describe, expect, it } from 'vitest';
import { DeviceConstants as C } from '../generated/deviceConstants';
import { readIoStatus, readStatus } from '../model/records';
import { recordedAnswer } from '../testing/recordedAnswers';
import { pointsOf, readIoModule } from './io/points';
import { readSms } from './sms/messages';
import { lanIndicator, readWifi } from './comms/lan';
import { readModem } from './comms/modem';
import { modemIndicator } from './comms/modemRules';
import { readSerialPair } from './comms/serial';

const answer = (name: string): unknown => recordedAnswer('devicePages', name);

describe('the device pages read the core’s real answers', () => {
    it('I/O: the rows of the device, its live values and its io module', () => {
        const status = readStatus(answer('status'));
        const layout = pointsOf(status);
        expect(layout.dout.map((on, i) => (on ? i : -1)).filter((i) => i >= 0)).toEqual([
            0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
        ]);
        const live = readIoStatus(answer('ioStatus'));
        expect(live.din).toHaveLength(C.DIGITAL_INPUT_COUNT);
        expect(live.dout).toHaveLength(C.DIGITAL_OUTPUT_COUNT);
        expect(live.ain).toHaveLength(C.ANALOG_INPUT_COUNT);
        expect(live.ain[0]).toBeGreaterThan(0);
        const io = readIoModule(answer('configIo'));
        expect(io.debounce).toEqual(Array.from({ length: 14 }, () => 50));
        expect(io.analogInputsType).toBe(0);
    });

    it('LAN, Serial y Modbus, Módem and SMS modules of a new device', () => {
        const wifi = readWifi(answer('configWifi'));
        expect(wifi.sta.subnet).toBe('255.255.255.0');
        expect(typeof wifi.ap.enabled).toBe('boolean');
        expect(lanIndicator(answer('status')).text).not.toMatch(/^Estado /);
        expect(readSerialPair(answer('configSerial'), answer('configModbus'))).toEqual({
            baud: [2, 2],
            parity: [0, 0],
            slaveId: 1,
            tcpPort: 502,
            gateway: 0,
        });
        const modem = readModem(answer('configModem'));
        expect(modem.pin).toBe(0);
        expect(typeof modem.apn).toBe('string');
        // Right after boot the device may still be detecting its module.
        expect(modemIndicator(answer('status'), C.MODEM_DEVICE_EG91).text).toMatch(
            /^(EG91 · |Detectando módulo WAN…$)/,
        );
        const sms = readSms(answer('configSms'));
        expect(sms.phones).toHaveLength(5);
        expect(sms.count).toBe(0);
    });
});
