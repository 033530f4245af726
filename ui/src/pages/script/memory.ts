/**
 * What the Script page keeps while the application runs, for one session identity: the
 * editor text, the run state and the last successful compile.
 */
import type { CompileAnswer } from './compileAnswer';
import type { RunState } from './scriptModule';

export interface ScriptMemory {
    identity: string;
    /** The editor text; null when none is kept. */
    text: string | null;
    /** The text last read from or written to the device (the editor's unchanged text). */
    cleanText: string | null;
    run: RunState;
    compiled: CompileAnswer | null;
    /** Bytes of the packed source last known; null when unknown. */
    packedBytes: number | null;
    /** The offline generation seen at the last mount. */
    generation: number | null;
}

let memory: ScriptMemory | null = null;

export function scriptMemory(identity: string): ScriptMemory {
    if (memory?.identity !== identity) {
        memory = {
            identity,
            text: null,
            cleanText: null,
            run: 'unknown',
            compiled: null,
            packedBytes: null,
            generation: null,
        };
    }
    return memory;
}

/** Forgets everything (tests). */
export function resetScriptMemory(): void {
    memory = null;
}
