// Scripts for the end-to-end tests: compiled by the same compiler the app uses (`ostrelc`,
// the command-line face of `script_compile`) and put on a simulated device through its own
// API, so a page under test finds a device that already runs a program.
import { spawnSync } from 'node:child_process';
import path from 'node:path';

import { binDir } from './harness.mjs';

/** The object `script_compile` gives for `source`: errors, tables and the upload `fields`. */
export function compileWithCli(source) {
    const run = spawnSync(path.join(binDir, 'ostrelc'), ['--json', '-'], { input: source });
    if (run.error) throw run.error;
    return JSON.parse(run.stdout.toString('utf8'));
}

/**
 * Compiles `source` and writes its upload fields, `run` 1 and the fields of `extra` into the
 * device's script module; the compile result. Throws when the source does not compile.
 */
export async function uploadScript(sim, source, extra = {}) {
    const compiled = compileWithCli(source);
    if (!compiled.success) {
        throw new Error(`the test script does not compile: ${JSON.stringify(compiled.errors)}`);
    }
    await sim.post('config/script', { script: { ...compiled.fields, run: 1, ...extra } });
    return compiled;
}
