// The login and the session's reading of the status against what the real core answers
// (tests/answer-fixtures/session.json: a device with model 3, an SDI-12 module in slot 1,
// slot 2 free, and an EG91 modem).
import { describe, expect, it } from 'vitest';
import { DeviceConstants as C } from '../generated/deviceConstants';
import { loginErrorText, mayBeLegacyFirmware } from '../shell/loginErrors';
import { recordedAnswer, recordedFailure } from '../testing/recordedAnswers';
import { CommandLimiter } from './limiter';
import { DeviceSession } from './session';
import { answeringInvoker } from './testing/fakeInvoker';

const quiet = { debug: () => undefined, error: () => undefined };

describe('the session with the core answers', () => {
    it('keeps the token of a login and learns the modem and modules from the status', async () => {
        const invoke = answeringInvoker({
            rtu_auth: recordedAnswer('session', 'auth'),
            rtu_get_status: recordedAnswer('session', 'status'),
        });
        const session = new DeviceSession({ invoke, limiter: new CommandLimiter(invoke, quiet) });
        await session.openTcp('10.0.0.4', 'pw');
        expect(session.record).toEqual({
            kind: 'tcp',
            host: '10.0.0.4',
            token: recordedAnswer('session', 'auth'),
        });
        await session.getStatus();
        // The simulated modem is still being detected (8) for its first seconds, then EG91:
        // which one the recording caught depends on timing, but it is read from `info_modem`.
        expect([C.MODEM_DEVICE_EG91, C.MODEM_DEVICE_CELULAR_UNKNOWN]).toContain(
            session.trackedModemType,
        );
        expect(session.statusSummary).toEqual({
            model: 3,
            ext0: C.MODULE_SDI12,
            ext1: C.MODULE_EMPTY,
        });
    });

    it('shows a refused password as the core words it, without the legacy firmware check', () => {
        const refusal = new Error(recordedFailure('session', 'authWrongPassword'));
        expect(mayBeLegacyFirmware(refusal)).toBe(false);
        expect(loginErrorText(refusal)).toBe('Contraseña incorrecta');
    });
});
