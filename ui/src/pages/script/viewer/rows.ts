/** The viewer's rows: from a successful compile (variables, aliases) and the system table. */
import { DeviceConstants as C } from '../../../generated/deviceConstants';
import { valueTypeOf } from '../../../model/valueType';
import type { CompileAnswer } from '../compileAnswer';
import { SYSTEM_VARIABLES, registersOf, type ValueType } from './systemVariables';

export { valueTypeOf };

export type RowType = ValueType | 'bool';
export type Qualifier = 'calendar' | 'telemetry' | 'attribute' | 'shared' | 'none';
export type DateKind = 'utc' | 'local' | 'shared' | null;

export interface ViewerRow {
    name: string;
    source: 'variable' | 'alias' | 'system';
    type: RowType;
    qualifier: Qualifier;
    registers: number;
    /** Variable-area address; for system rows and aliases of system variables the system index. */
    address: number;
    readOnly: boolean;
    queryRead: boolean;
    queryWrite: boolean;
    /** The bit of a one-bit alias, else -1. */
    bit: number;
    /** The value lives in the system area (system rows and their aliases). */
    system: boolean;
    inputRegister: boolean;
    /** Register shown in the address cell of system rows and system aliases. */
    register: number;
    /** How the clock button shows this row as a date, or null where it has none. */
    dateKind: DateKind;
}

export interface ViewerModel {
    /** Variables and aliases of the last successful compile; null before any. */
    script: ViewerRow[] | null;
    system: ViewerRow[];
}

const CLASS_MASK = 3;
const BINDING_MASK = C.TYPE_QUERY_READ | C.TYPE_QUERY_WRITE;

export function qualifierOf(varType: number): Qualifier {
    if ((varType & BINDING_MASK) === C.TYPE_CALENDAR) return 'calendar';
    switch (varType & CLASS_MASK) {
        case C.TYPE_TELEMETRY:
            return 'telemetry';
        case C.TYPE_ATTRIBUTE:
            return 'attribute';
        case C.TYPE_SHARED:
            return 'shared';
        default:
            return 'none';
    }
}

function queryBits(varType: number): { read: boolean; write: boolean } {
    const binding = varType & BINDING_MASK;
    if (binding === C.TYPE_CALENDAR) return { read: false, write: false };
    return {
        read: (binding & C.TYPE_QUERY_READ) !== 0,
        write: (binding & C.TYPE_QUERY_WRITE) !== 0,
    };
}

/** The type code sent to the device for a row's type. */
export function typeCode(type: RowType): number {
    switch (type) {
        case 'int':
            return C.TYPE_INT;
        case 'uint':
        case 'bool':
            return C.TYPE_UINT;
        case 'long':
            return C.TYPE_LONG;
        case 'ulong':
            return C.TYPE_ULONG;
        case 'float':
            return C.TYPE_FLOAT;
    }
}

const UNIX_TS_UTC = SYSTEM_VARIABLES.find((v) => v.name === 'unix_ts_utc');
const UNIX_TS_LOCAL = SYSTEM_VARIABLES.find((v) => v.name === 'unix_ts_local');

export function systemRows(): ViewerRow[] {
    const rows: ViewerRow[] = [];
    for (const v of SYSTEM_VARIABLES) {
        const count = registersOf(v.type);
        for (let i = 0; i < v.elements; i++) {
            rows.push({
                name: v.elements > 1 ? `${v.name}[${String(i)}]` : v.name,
                source: 'system',
                type: v.type,
                qualifier: 'none',
                registers: count,
                address: v.index + i * count,
                readOnly: true,
                queryRead: false,
                queryWrite: false,
                bit: -1,
                system: true,
                inputRegister: v.kind === 'IR',
                register: v.register + i * count,
                dateKind: null,
            });
        }
    }
    return rows;
}

export function scriptRows(answer: CompileAnswer): ViewerRow[] {
    const rows: ViewerRow[] = [];
    for (const v of answer.variables) {
        const type = valueTypeOf(v.varType);
        const count = registersOf(type);
        const qualifier = qualifierOf(v.varType);
        const query = queryBits(v.varType);
        const elements = Math.max(1, v.length);
        const columns = Math.max(1, v.columns);
        const twoDimensional = v.rows > 1;
        for (let k = 0; k < elements; k++) {
            let name = v.name;
            if (twoDimensional) {
                name = `${v.name}[${String(Math.floor(k / columns))},${String(k % columns)}]`;
            } else if (elements > 1) {
                name = `${v.name}[${String(k)}]`;
            }
            rows.push({
                name,
                source: 'variable',
                type,
                qualifier,
                registers: count,
                address: v.address + k * count,
                readOnly: v.readOnly,
                queryRead: query.read,
                queryWrite: query.write,
                bit: -1,
                system: false,
                inputRegister: false,
                register: C.HR_VARIABLES + v.address + k * count,
                dateKind: qualifier === 'shared' && type === 'ulong' ? 'shared' : null,
            });
        }
    }
    for (const a of answer.aliases) {
        const oneBit = a.bit >= 0;
        const type: RowType = oneBit ? 'bool' : valueTypeOf(a.varType);
        const query = queryBits(a.varType);
        const calendar = (a.varType & BINDING_MASK) === C.TYPE_CALENDAR;
        let dateKind: DateKind = null;
        if (a.system && !oneBit && a.address === UNIX_TS_UTC?.index) dateKind = 'utc';
        if (a.system && !oneBit && a.address === UNIX_TS_LOCAL?.index) dateKind = 'local';
        rows.push({
            name: a.name,
            source: 'alias',
            type,
            qualifier: qualifierOf(a.varType),
            registers: oneBit ? 1 : registersOf(valueTypeOf(a.varType)),
            address: a.address,
            readOnly: a.system || calendar || (query.read && !query.write),
            queryRead: query.read,
            queryWrite: query.write,
            bit: a.bit,
            system: a.system,
            inputRegister: a.inputRegister,
            register: a.modbusAddress,
            dateKind,
        });
    }
    return rows;
}

export function buildModel(answer: CompileAnswer | null): ViewerModel {
    return { script: answer?.success === true ? scriptRows(answer) : null, system: systemRows() };
}

/** The address cell: "IR n" / "HR n", with ".bit" for one-bit rows. */
export function addressText(row: ViewerRow): string {
    let text: string;
    if (row.system) {
        text = `${row.inputRegister ? 'IR' : 'HR'} ${String(row.register)}`;
    } else {
        text = `HR ${String(1000 + row.address)}`;
    }
    return row.bit >= 0 ? `${text}.${String(row.bit)}` : text;
}

/** The entry of one row in a debugVariables request. */
export function requestEntry(row: ViewerRow): Record<string, unknown> {
    const entry: Record<string, unknown> = {
        address: row.address,
        varType: typeCode(row.type),
        system: row.system,
    };
    if (row.bit >= 0) entry.bit = row.bit;
    return entry;
}

export type GroupKey = 'named' | 'queries' | 'calendar' | 'other' | 'system';

export const GROUPS: readonly { key: GroupKey; title: string }[] = [
    { key: 'named', title: 'Telemetry·Attribute·Shared' },
    { key: 'queries', title: 'Queries a esclavos' },
    { key: 'calendar', title: 'Calendar' },
    { key: 'other', title: 'Otras + alias' },
    { key: 'system', title: 'Sistema' },
];

/** The rows of one group of the selection dialog. */
export function groupRows(model: ViewerModel, key: GroupKey): ViewerRow[] {
    if (key === 'system') return model.system;
    const script = model.script ?? [];
    const variables = script.filter((r) => r.source === 'variable');
    const named = (r: ViewerRow): boolean =>
        r.qualifier === 'telemetry' || r.qualifier === 'attribute' || r.qualifier === 'shared';
    const query = (r: ViewerRow): boolean => r.queryRead || r.queryWrite;
    switch (key) {
        case 'named':
            return variables.filter(named);
        case 'queries':
            return variables.filter(query);
        case 'calendar':
            return variables.filter((r) => r.qualifier === 'calendar');
        case 'other':
            return [
                ...variables.filter((r) => !named(r) && !query(r) && r.qualifier !== 'calendar'),
                ...script.filter((r) => r.source === 'alias'),
            ];
    }
}
