/**
 * The core's `script_compile` answer, read in one place, and the six fields of the
 * "script" module that an upload (or a configuration import) writes from it.
 *
 * The reader is strict: an answer whose shape is not the one described here is
 * refused with an error instead of being half-read, so a change on the core's side
 * shows up as a failure (see the recorded-answer tests) and never as a device
 * quietly given the wrong program.
 */
import { isJsonObject, type JsonObject } from './json';

export interface CompileError {
    message: string;
    /** First line of the failing construct; -1 for checks made on the whole program. */
    line: number;
}

export interface CompileStats {
    asmBytes: number;
    asmPercent: number;
    variablesPercent: number;
}

export interface NamedEntry {
    address: number;
    varType: number;
    length: number;
    rows: number;
    columns: number;
    name: string;
}

export interface CalendarEntry {
    address: number;
    varType: number;
    length: number;
    defaultValue: number;
    name: string;
}

export interface SlaveEntry {
    iface: number;
    slaveId: number;
    period: number;
    encoding: number;
    /** The six address bytes of the slave record. */
    ip: number[];
    port: number;
}

export interface QueryEntry {
    slaveIndex: number;
    block: number;
    offset: number;
    length: number;
    varType: number;
    address: number;
}

export interface AliasEntry {
    address: number;
    varType: number;
    bit: number;
    name: string;
    system: boolean;
    inputRegister: boolean;
    modbusAddress: number;
}

export interface VariableEntry {
    name: string;
    varType: number;
    address: number;
    length: number;
    rows: number;
    columns: number;
    readOnly: boolean;
}

/** The "script" module's upload fields, every record base64 (standard alphabet, padded). */
export interface ScriptUploadFields {
    asm: string;
    code: string;
    slaves: string[];
    queries: string[];
    named: string[];
    calendar: string[];
}

/** The names of the upload fields, in the order the module lists them. */
export const SCRIPT_UPLOAD_FIELD_NAMES = [
    'asm',
    'code',
    'slaves',
    'queries',
    'named',
    'calendar',
] as const satisfies readonly (keyof ScriptUploadFields)[];

export interface CompileAnswer {
    success: boolean;
    bytecode: number[];
    errors: CompileError[];
    named: NamedEntry[];
    calendar: CalendarEntry[];
    slaves: SlaveEntry[];
    queries: QueryEntry[];
    aliases: AliasEntry[];
    variables: VariableEntry[];
    stats: CompileStats;
    listing: string[];
    /** Present exactly when the compile succeeded. */
    fields: ScriptUploadFields | null;
    /** Bytes of the packed source before base64; present with `fields`. */
    packedSourceBytes: number | null;
}

/** An answer of `script_compile` that is not of the shape the page reads. */
export class CompileAnswerShapeError extends Error {
    constructor(detail: string) {
        super(`Respuesta inesperada del compilador: ${detail}`);
        this.name = 'CompileAnswerShapeError';
    }
}

type Kind = 'number' | 'string' | 'boolean';

function member(object: JsonObject, key: string, kind: Kind, where: string): never | void {
    if (typeof object[key] !== kind || (kind === 'number' && !Number.isFinite(object[key]))) {
        throw new CompileAnswerShapeError(`${where}.${key} no es ${kind}`);
    }
}

/** Reads `raw[key]` as an array whose elements are objects with the given typed members. */
function records<T>(raw: JsonObject, key: string, shape: Record<string, Kind>): T[] {
    const list = raw[key];
    if (!Array.isArray(list)) {
        throw new CompileAnswerShapeError(`${key} no es una lista`);
    }
    return list.map((element: unknown, i) => {
        const where = `${key}[${String(i)}]`;
        if (!isJsonObject(element)) {
            throw new CompileAnswerShapeError(`${where} no es un objeto`);
        }
        for (const [name, kind] of Object.entries(shape)) {
            member(element, name, kind, where);
        }
        return element as T;
    });
}

function listOf<T>(raw: unknown, kind: Kind, where: string): T[] {
    if (!Array.isArray(raw) || raw.some((e) => typeof e !== kind)) {
        throw new CompileAnswerShapeError(`${where} no es una lista de ${kind}`);
    }
    return raw as T[];
}

function readSlaves(raw: JsonObject): SlaveEntry[] {
    const slaves = records<SlaveEntry>(raw, 'slaves', {
        iface: 'number',
        slaveId: 'number',
        period: 'number',
        encoding: 'number',
        port: 'number',
    });
    slaves.forEach((slave, i) => {
        listOf<number>(slave.ip, 'number', `slaves[${String(i)}].ip`);
    });
    return slaves;
}

function readUploadFields(raw: unknown): ScriptUploadFields {
    if (!isJsonObject(raw)) {
        throw new CompileAnswerShapeError('fields no es un objeto');
    }
    member(raw, 'asm', 'string', 'fields');
    member(raw, 'code', 'string', 'fields');
    return {
        asm: raw.asm as string,
        code: raw.code as string,
        slaves: listOf<string>(raw.slaves, 'string', 'fields.slaves'),
        queries: listOf<string>(raw.queries, 'string', 'fields.queries'),
        named: listOf<string>(raw.named, 'string', 'fields.named'),
        calendar: listOf<string>(raw.calendar, 'string', 'fields.calendar'),
    };
}

/** Answers made by `readCompileAnswer`, so that they are not read twice. */
const readAnswers = new WeakSet();

function isReadAnswer(value: unknown): value is CompileAnswer {
    return typeof value === 'object' && value !== null && readAnswers.has(value);
}

/** Reads an answer of `script_compile`; throws `CompileAnswerShapeError` on any other shape. */
export function readCompileAnswer(raw: unknown): CompileAnswer {
    if (isReadAnswer(raw)) {
        return raw;
    }
    if (!isJsonObject(raw)) {
        throw new CompileAnswerShapeError('no es un objeto');
    }
    member(raw, 'success', 'boolean', 'respuesta');
    const stats = raw.stats;
    if (!isJsonObject(stats)) {
        throw new CompileAnswerShapeError('stats no es un objeto');
    }
    for (const key of ['asmBytes', 'asmPercent', 'variablesPercent']) {
        member(stats, key, 'number', 'stats');
    }
    const success = raw.success as boolean;
    const hasFields = 'fields' in raw;
    if (success !== hasFields) {
        throw new CompileAnswerShapeError(
            success
                ? 'falta fields en una compilación correcta'
                : 'fields sin compilación correcta',
        );
    }
    let packedSourceBytes: number | null = null;
    if (hasFields) {
        member(raw, 'packedSourceBytes', 'number', 'respuesta');
        packedSourceBytes = raw.packedSourceBytes as number;
    }
    const answer: CompileAnswer = {
        success,
        bytecode: listOf<number>(raw.bytecode, 'number', 'bytecode'),
        errors: records<CompileError>(raw, 'errors', { message: 'string', line: 'number' }),
        named: records<NamedEntry>(raw, 'named', {
            address: 'number',
            varType: 'number',
            length: 'number',
            rows: 'number',
            columns: 'number',
            name: 'string',
        }),
        calendar: records<CalendarEntry>(raw, 'calendar', {
            address: 'number',
            varType: 'number',
            length: 'number',
            defaultValue: 'number',
            name: 'string',
        }),
        slaves: readSlaves(raw),
        queries: records<QueryEntry>(raw, 'queries', {
            slaveIndex: 'number',
            block: 'number',
            offset: 'number',
            length: 'number',
            varType: 'number',
            address: 'number',
        }),
        aliases: records<AliasEntry>(raw, 'aliases', {
            address: 'number',
            varType: 'number',
            bit: 'number',
            name: 'string',
            system: 'boolean',
            inputRegister: 'boolean',
            modbusAddress: 'number',
        }),
        variables: records<VariableEntry>(raw, 'variables', {
            name: 'string',
            varType: 'number',
            address: 'number',
            length: 'number',
            rows: 'number',
            columns: 'number',
            readOnly: 'boolean',
        }),
        stats: {
            asmBytes: stats.asmBytes as number,
            asmPercent: stats.asmPercent as number,
            variablesPercent: stats.variablesPercent as number,
        },
        listing: listOf<string>(raw.listing, 'string', 'listing'),
        fields: hasFields ? readUploadFields(raw.fields) : null,
        packedSourceBytes,
    };
    readAnswers.add(answer);
    return answer;
}

/**
 * The six upload fields of a successful compile, as a fresh object (ready to lay
 * over a "script" module). Takes the answer as read by `readCompileAnswer` or as the
 * core gave it (then it is read first).
 * Throws when the compile did not succeed: there is nothing to upload.
 */
export function serializeScriptFields(compileAnswer: unknown): ScriptUploadFields {
    const answer = readCompileAnswer(compileAnswer);
    if (answer.fields === null) {
        throw new Error('El script no compila: no hay campos que escribir');
    }
    const f = answer.fields;
    return {
        asm: f.asm,
        code: f.code,
        slaves: [...f.slaves],
        queries: [...f.queries],
        named: [...f.named],
        calendar: [...f.calendar],
    };
}

/** Something that runs core commands (the session's limiter, or the bridge's `invoke`). */
export type CommandRunner = (command: string, args: Record<string, unknown>) => Promise<unknown>;

/** Compiles `source` in the core (`script_compile`) and reads the answer. */
export async function compileInCore(run: CommandRunner, source: string): Promise<CompileAnswer> {
    return readCompileAnswer(await run('script_compile', { source }));
}
