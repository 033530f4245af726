/**
 * What the real core answered to the calls of tests/answer-fixtures/GROUP.json, recorded at
 * the start of this test run. Tests hand these to the page's readers, so a reader written
 * for a shape the core does not give fails here instead of on a device.
 */
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { inject } from 'vitest';

type Envelope = { ok: true; result: unknown } | { ok: false; error: string };

const groups = new Map<string, Record<string, Envelope>>();

function envelope(group: string, name: string): Envelope {
    let answers = groups.get(group);
    if (answers === undefined) {
        const failure = inject('recordedAnswersFailure');
        if (failure !== '') throw new Error(`the core's answers could not be recorded: ${failure}`);
        const file = path.join(inject('recordedAnswersDir'), `${group}.json`);
        answers = JSON.parse(readFileSync(file, 'utf8')) as Record<string, Envelope>;
        groups.set(group, answers);
    }
    const found = answers[name];
    if (found === undefined) throw new Error(`no recorded answer ${group}/${name}`);
    return found;
}

/** The result of a call that succeeded; throws when the core refused it. */
export function recordedAnswer(group: string, name: string): unknown {
    const found = envelope(group, name);
    if (!found.ok) throw new Error(`${group}/${name} failed in the recording: ${found.error}`);
    return found.result;
}

/** The error text of a call that failed; throws when it succeeded. */
export function recordedFailure(group: string, name: string): string {
    const found = envelope(group, name);
    if (found.ok) throw new Error(`${group}/${name} succeeded in the recording`);
    return found.error;
}
