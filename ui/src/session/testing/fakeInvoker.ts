/** A stand-in for the core's `invoke` whose calls stay pending until the test settles them. */
export interface PendingCall {
    command: string;
    args: Record<string, unknown>;
    resolve(result: unknown): void;
    reject(error: unknown): void;
}

export class ControlledInvoker {
    readonly calls: PendingCall[] = [];

    readonly invoke = (command: string, args: Record<string, unknown>): Promise<unknown> =>
        new Promise((resolve, reject) => {
            this.calls.push({ command, args, resolve, reject });
        });

    get commands(): string[] {
        return this.calls.map((call) => call.command);
    }

    /** The last call of `command`; fails the test when there is none. */
    last(command: string): PendingCall {
        const found = [...this.calls].reverse().find((call) => call.command === command);
        if (found === undefined) {
            throw new Error(`no call of ${command} (calls: ${this.commands.join(', ')})`);
        }
        return found;
    }
}

/** An `invoke` that answers at once from a table of results per command (Errors reject). */
export function answeringInvoker(
    answers: Record<string, unknown>,
    calls: { command: string; args: Record<string, unknown> }[] = [],
): (command: string, args: Record<string, unknown>) => Promise<unknown> {
    return (command, args) => {
        calls.push({ command, args });
        const answer = answers[command];
        if (answer instanceof Error) {
            return Promise.reject(answer);
        }
        if (typeof answer === 'function') {
            return Promise.resolve((answer as (a: Record<string, unknown>) => unknown)(args));
        }
        return Promise.resolve(answer ?? null);
    };
}

/** Lets every pending promise callback run. */
export async function settle(): Promise<void> {
    for (let i = 0; i < 10; i++) {
        await Promise.resolve();
    }
}
