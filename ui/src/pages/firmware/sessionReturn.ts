/**
 * The device's return after a firmware update, followed through the open session: its status
 * reads, its own login again, the time limit (shortened only by an end-to-end test).
 */
import { session } from '../../session';
import { awaitDeviceReturn, returnLimitMs, type ReturnWatch } from './deviceReturn';

/** `before`: the status (or just the version) the device reported before the update. */
export function awaitSessionDeviceReturn(before: unknown): ReturnWatch {
    return awaitDeviceReturn({
        readStatus: () => session.getStatus(),
        logInAgain: () => session.logInAgain(),
        sessionOpen: () => session.canLogInAgain,
        limitMs: returnLimitMs(),
        before,
    });
}
