/**
 * The page's one device session, over the core's commands. Pages import `session`
 * from here; tests build their own `DeviceSession` with a fake `invoke`.
 */
import { invoke } from '../bridge';
import { DeviceSession } from './session';

export { DeviceSession } from './session';
export type { SessionKind, SessionRecord, StatusSummary, BtDevice } from './session';
export { errorText, friendlyError } from './errors';

export const session = new DeviceSession({ invoke: (command, args) => invoke(command, args) });
