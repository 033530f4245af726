/**
 * Vitest's global set-up: records what the real core answers (the built nodeq-sim and the
 * configurator in batch mode, see tests/answer-fixtures/README.md) into a fresh folder that
 * `recordedAnswer` reads. When recording fails (executables not built yet, a simulator that
 * does not start) the other tests still run, and every test that reads a recorded answer
 * fails with the recorder's message.
 */
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import type { GlobalSetupContext } from 'vitest/node';

const recorder = fileURLToPath(
    new URL('../../../tests/answer-fixtures/record.mjs', import.meta.url),
);

export default function setup({ provide }: GlobalSetupContext): () => void {
    const out = mkdtempSync(path.join(os.tmpdir(), 'ostrel-recorded-answers-'));
    let failure = '';
    try {
        execFileSync(process.execPath, [recorder, '--out', out], {
            stdio: ['ignore', 'ignore', 'pipe'],
            encoding: 'utf8',
        });
    } catch (error: unknown) {
        const stderr = (error as { stderr?: unknown }).stderr;
        failure = typeof stderr === 'string' && stderr !== '' ? stderr.trim() : String(error);
    }
    provide('recordedAnswersDir', out);
    provide('recordedAnswersFailure', failure);
    return () => {
        rmSync(out, { recursive: true, force: true });
    };
}

declare module 'vitest' {
    export interface ProvidedContext {
        recordedAnswersDir: string;
        /** Why the recording failed; empty when it succeeded. */
        recordedAnswersFailure: string;
    }
}
