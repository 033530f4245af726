/** The slave map: 32 chips in 8 columns with each slave's bus. */
import { DeviceConstants as C } from '../../generated/deviceConstants';
import type { SlavesMap } from '../../model/records';
import { el } from '../../shell/dom';

export type ChipClass = 'off' | 'ok' | 'err' | 'warn';

export interface Chip {
    text: string;
    kind: ChipClass;
}

/** The type word of a bus: "" for none, "Iface {n}" for a code without a name. */
export function busWord(iface: number): string {
    switch (iface) {
        case C.IFACE_NONE:
            return '';
        case C.IFACE_WIFI:
        case C.IFACE_MODEM:
            return 'TCP/IP';
        case C.IFACE_RS485_EXT0:
        case C.IFACE_RS485_EXT1:
        case C.IFACE_RS485_TARKO_EXT0:
        case C.IFACE_RS485_TARKO_EXT1:
            return 'RS485';
        case C.IFACE_BLUETOOTH:
            return 'BLE';
        case C.IFACE_SDI_EXT0:
        case C.IFACE_SDI_EXT1:
            return 'SDI-12';
        default:
            return `Iface ${String(iface)}`;
    }
}

const FREE: Chip = { text: 'libre', kind: 'off' };

/** Chips of a connected device's slave list. */
export function chipsFromDevice(slaves: SlavesMap): Chip[] {
    const chips: Chip[] = [];
    for (let i = 0; i < C.MAX_SLAVES; i++) {
        const entry = slaves[i];
        chips.push(
            entry === null || entry === undefined
                ? FREE
                : { text: busWord(entry.iface), kind: entry.error ? 'err' : 'ok' },
        );
    }
    return chips;
}

/** Chips of a compile's slaves (offline). */
export function chipsFromCompile(slaves: readonly { iface: number }[]): Chip[] {
    const chips: Chip[] = [];
    for (let i = 0; i < C.MAX_SLAVES; i++) {
        const slave = slaves[i];
        chips.push(slave === undefined ? FREE : { text: busWord(slave.iface), kind: 'warn' });
    }
    return chips;
}

export function emptyChips(): Chip[] {
    return Array.from({ length: C.MAX_SLAVES }, () => FREE);
}

/** What each map shows now, so that an equal reading leaves its chips alone. */
const painted = new WeakMap<HTMLElement, string>();

/** Draws the chips into `node`, unless it already shows exactly these. */
export function paintSlaveMap(node: HTMLElement, chips: readonly Chip[]): void {
    const key = chips.map((c) => `${c.kind}:${c.text}`).join('|');
    if (painted.get(node) === key) return;
    painted.set(node, key);
    node.replaceChildren(
        ...chips.map((chip, i) =>
            el(
                'div',
                { className: `sc-slave-chip ${chip.kind}`, title: `Esclavo ${String(i)}` },
                el('span', { className: 'sc-slave-index', text: String(i) }),
                el('span', { className: 'sc-slave-type', text: chip.text }),
            ),
        ),
    );
}
