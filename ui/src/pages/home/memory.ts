/**
 * What the Dashboard keeps while the application runs, so a visit starts with the
 * last known values. It belongs to one device: another session identity starts afresh.
 */
import type { SlavesMap, StatusRecord } from '../../model/records';
import type { LanMemory, LanView, LoraMemory, WanView } from './display';

export interface DashboardMemory {
    identity: string;
    status: StatusRecord | null;
    lanView: LanView | null;
    wanView: WanView | null;
    slaves: SlavesMap | null;
    timeZone: string | null;
    softwareTitle: string | null;
    softwareVersion: string | null;
    lora: LoraMemory;
    lan: LanMemory;
}

function fresh(identity: string): DashboardMemory {
    return {
        identity,
        status: null,
        lanView: null,
        wanView: null,
        slaves: null,
        timeZone: null,
        softwareTitle: null,
        softwareVersion: null,
        lora: { status: null, deveui: null, devaddr: null },
        lan: { last: null, disconnectedCount: 0 },
    };
}

let memory: DashboardMemory | null = null;

export function dashboardMemory(identity: string): DashboardMemory {
    if (memory?.identity !== identity) {
        memory = fresh(identity);
    }
    return memory;
}

/** Forgets everything (tests). */
export function resetDashboardMemory(): void {
    memory = null;
}
