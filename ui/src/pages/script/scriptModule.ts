/**
 * Reading the device's "script" configuration module (getConfig) as the page needs it:
 * the run state, the program and the packed source.
 */
import { DeviceConstants as C } from '../../generated/deviceConstants';
import { asObject } from '../../model/json';

export type RunState = 'running' | 'stopped' | 'unknown';

export interface ScriptModule {
    run: RunState;
    /** The `asm` text as the device holds it ('' when missing). */
    asm: string;
    /** Bytes of the program; 0 when `asm` is missing or not base64. */
    programBytes: number;
    /** The `code` text ('' when missing). */
    code: string;
}

const BASE64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

/** The bytes of a standard, padded base64 text; null when it is not one. */
export function decodeBase64(text: string): Uint8Array | null {
    if (!BASE64.test(text)) return null;
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
}

export function encodeBase64(bytes: Uint8Array): string {
    let binary = '';
    for (const byte of bytes) binary += String.fromCharCode(byte);
    return btoa(binary);
}

export function readScriptModule(raw: unknown): ScriptModule {
    const module = asObject(raw);
    let run: RunState = 'unknown';
    if (module.run !== undefined && module.run !== null) {
        run = Number(module.run) !== 0 ? 'running' : 'stopped';
    }
    const asm = typeof module.asm === 'string' ? module.asm : '';
    const code = typeof module.code === 'string' ? module.code : '';
    return { run, asm, programBytes: decodeBase64(asm)?.length ?? 0, code };
}

/** A device program: more than the single end instruction of the empty program. */
export function holdsProgram(module: ScriptModule): boolean {
    return module.programBytes > 1;
}

/** The program of an empty script: one end instruction. */
export const EMPTY_PROGRAM_ASM = encodeBase64(new Uint8Array([C.ASM_END]));

/**
 * What "Compilar y aplicar" on an empty editor writes: the script stopped and every part of
 * it emptied, so that nothing of the old program, its source, tables or slaves is kept by a
 * device that merges the fields it is sent.
 */
export function erasedScriptFields(): Record<string, unknown> {
    return {
        run: 0,
        asm: EMPTY_PROGRAM_ASM,
        code: '',
        slaves: [],
        queries: [],
        named: [],
        calendar: [],
    };
}

/** Código: the packed source against the code area (two bytes per register). */
export function codePercent(packedBytes: number): number {
    return Math.round((packedBytes * 100) / (C.SIZE_SCRIPT_CODE * 2));
}
