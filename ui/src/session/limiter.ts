/**
 * The command limiter: every command call of the page (bar a few named by the
 * session) passes through here. Two HTTP-class calls and one Modbus-class call
 * run at once, waiters are served in arrival order within their class, and a
 * separate gate lets one ThingsBoard two-way RPC be outstanding at a time.
 * Each call writes one "[api]" debug line when it starts and one when it ends.
 */
import { errorText } from './errors';

export type Invoker = (command: string, args: Record<string, unknown>) => Promise<unknown>;

export interface ApiLog {
    debug(line: string): void;
    error(line: string): void;
}

/** The Modbus class; every other command is of the HTTP class. */
export const MODBUS_CLASS_COMMANDS: ReadonlySet<string> = new Set([
    'rtu_read_holding_regs',
    'rtu_read_input_regs',
    'rtu_write_holding_regs',
]);

export const HTTP_CLASS_SLOTS = 2;
export const MODBUS_CLASS_SLOTS = 1;
export const THINGSBOARD_TWOWAY_SLOTS = 1;

/** Arguments whose values are secrets: never written to a log line, even inside an error text. */
const SECRET_ARGUMENTS = ['password', 'token', 'jwt', 'actual', 'next'];
/** The RPC whose params are the device password itself. */
const LOGIN_METHOD = 'login';

interface Waiter {
    resolve: () => void;
    reject: (error: Error) => void;
}

/** A counted set of slots with a FIFO queue of waiters; a released slot goes to the first waiter. */
class Slots {
    private free: number;
    private readonly waiters: Waiter[] = [];

    constructor(count: number) {
        this.free = count;
    }

    get queued(): number {
        return this.waiters.length;
    }

    /** Takes a free slot at once (null), or queues and gives the promise of the slot. */
    acquire(): Promise<void> | null {
        if (this.free > 0) {
            this.free -= 1;
            return null;
        }
        return new Promise((resolve, reject) => {
            this.waiters.push({ resolve, reject });
        });
    }

    release(): void {
        const next = this.waiters.shift();
        if (next === undefined) {
            this.free += 1;
        } else {
            next.resolve();
        }
    }

    failWaiters(message: string): void {
        for (const waiter of this.waiters.splice(0)) {
            waiter.reject(new Error(message));
        }
    }
}

const consoleLog: ApiLog = {
    debug: (line) => {
        console.debug(line);
    },
    error: (line) => {
        console.error(line);
    },
};

export class CommandLimiter {
    private readonly http = new Slots(HTTP_CLASS_SLOTS);
    private readonly modbus = new Slots(MODBUS_CLASS_SLOTS);
    private readonly gate = new Slots(THINGSBOARD_TWOWAY_SLOTS);
    private inFlight = 0;

    constructor(
        private readonly invoker: Invoker,
        private readonly log: ApiLog = consoleLog,
        private readonly now: () => number = () => performance.now(),
    ) {}

    /** Calls currently running (holding a slot). */
    get active(): number {
        return this.inFlight;
    }

    /** Runs one command once a slot of its class is free; fails with the command's error text. */
    async call(command: string, args: Record<string, unknown>): Promise<unknown> {
        const slots = MODBUS_CLASS_COMMANDS.has(command) ? this.modbus : this.http;
        // A free slot is taken in the same turn, so calls made one after the other start
        // in that order.
        const wait = slots.acquire();
        if (wait !== null) {
            await wait;
        }
        this.inFlight += 1;
        try {
            this.log.debug(
                `[api] ▶ ${command}  (activas: ${String(this.inFlight)}, cola http:${String(this.http.queued)} modb:${String(this.modbus.queued)})`,
            );
            const start = this.now();
            try {
                const result = await this.invoker(command, args);
                this.log.debug(`[api] ✓ ${command}  ${this.elapsed(start)}ms`);
                return result;
            } catch (failure: unknown) {
                const text = errorText(failure);
                this.log.error(
                    `[api] ✗ ${command}  ${this.elapsed(start)}ms  error: ${redact(text, args)}`,
                );
                throw new Error(text);
            }
        } finally {
            this.inFlight -= 1;
            slots.release();
        }
    }

    /** A ThingsBoard two-way RPC: holds the single gate slot around the limited call. */
    async callTwoWay(command: string, args: Record<string, unknown>): Promise<unknown> {
        const wait = this.gate.acquire();
        if (wait !== null) {
            await wait;
        }
        try {
            return await this.call(command, args);
        } finally {
            this.gate.release();
        }
    }

    /** Fails every waiting call (both classes and the gate) with `message`; running calls go on. */
    failWaiters(message: string): void {
        this.gate.failWaiters(message);
        this.http.failWaiters(message);
        this.modbus.failWaiters(message);
    }

    private elapsed(start: number): string {
        return String(Math.round(this.now() - start));
    }
}

/** The secret values a call carries: secret arguments, the login RPC's params, secret params members. */
function secretValues(args: Record<string, unknown>): string[] {
    const values: unknown[] = SECRET_ARGUMENTS.map((name) => args[name]);
    const params = args.params;
    if (args.method === LOGIN_METHOD) {
        values.push(params);
    }
    if (typeof params === 'object' && params !== null && !Array.isArray(params)) {
        const members = params as Record<string, unknown>;
        values.push(...SECRET_ARGUMENTS.map((name) => members[name]));
    }
    return values.filter((value): value is string => typeof value === 'string' && value !== '');
}

/** The text with the value of every secret of the call blanked out. */
export function redact(text: string, args: Record<string, unknown>): string {
    let result = text;
    for (const secret of secretValues(args)) {
        result = result.split(secret).join('***');
    }
    return result;
}
