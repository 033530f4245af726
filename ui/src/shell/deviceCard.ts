/** The sidebar's device card texts, shared by the frame and what updates the firmware. */
import { MODEL_LABELS, labelOf } from '../model/labels';
import { readStatus } from '../model/records';
import { versionText } from '../model/version';

/** "NodeQ {model label}" or "NodeQ (modelo {code})", and "Firmware {version}", from a status. */
export function deviceCardTexts(rawStatus: unknown): [string, string] {
    const status = readStatus(rawStatus);
    const label = labelOf(MODEL_LABELS, status.model);
    const model =
        label !== undefined ? `NodeQ ${label}` : `NodeQ (modelo ${String(status.model ?? '—')})`;
    const firmware =
        status.version === null ? 'Firmware —' : `Firmware ${versionText(status.version)}`;
    return [model, firmware];
}
