/**
 * The page's one device session, over the core's commands. Pages import `session`
 * from here; tests build their own `DeviceSession` with a fake `invoke`.
 */
import { invoke } from '../bridge';
import { setSessionPeer, type Peer } from './errors';
import { DeviceSession } from './session';

export { DeviceSession } from './session';
export type { SessionKind, SessionRecord, StatusSummary, BtDevice } from './session';
export { describeFailure, errorText, friendlyError, friendlyWithRaw } from './errors';
export type { FailureText } from './errors';

export const session = new DeviceSession({ invoke: (command, args) => invoke(command, args) });

/** Who the open session talks to, as failure texts name it. */
function peerOfSession(): Peer | null {
    const s = session.record;
    switch (s?.kind) {
        case 'tcp':
            return { role: 'device', address: s.host };
        case 'thingsboard':
            return { role: 'server', address: s.serverUrl };
        case 'bt':
            return { role: 'device', address: s.address };
        case 'mqtt':
            return { role: 'device', address: `(tópico ${s.topic})` };
        default:
            return null;
    }
}

setSessionPeer(peerOfSession);
