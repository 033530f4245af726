/**
 * What the debug console keeps while the application runs (it outlives the page): the
 * lines, the incomplete last line, the read cursor and the console's state.
 */

export const MAX_LINES = 5000;
export const FONT_MIN = 10;
export const FONT_MAX = 22;
export const FONT_START = 13;

export type ConsoleRun = 'stopped' | 'playing' | 'paused';

export interface ConsoleState {
    lines: string[];
    /** How many lines were dropped from the front since power-on: the number of lines[0]. */
    first: number;
    partial: string;
    cursor: number;
    run: ConsoleRun;
    fontSize: number;
    identity: string | null;
    /** The console was not stopped when the page was left. */
    resume: boolean;
}

export function freshConsole(): ConsoleState {
    return {
        lines: [],
        first: 0,
        partial: '',
        cursor: 0,
        run: 'stopped',
        fontSize: FONT_START,
        identity: null,
        resume: false,
    };
}

export const consoleState: ConsoleState = freshConsole();

export function resetConsoleState(): void {
    Object.assign(consoleState, freshConsole());
}

export const ESC = '\x1b';

export function lostLine(lost: number): string {
    return (
        `${ESC}[1;31m*** Se perdieron ${String(lost)} bytes de log (buffer de debug saturado). ` +
        `Reducí la cantidad de categorías activas para evitarlo. ***${ESC}[0m`
    );
}

/** Adds lines, dropping the oldest beyond 5000. */
export function pushLines(state: ConsoleState, lines: readonly string[]): void {
    state.lines.push(...lines);
    const excess = state.lines.length - MAX_LINES;
    if (excess > 0) {
        state.lines.splice(0, excess);
        state.first += excess;
    }
}

/**
 * One read's text joined to the incomplete line and split at line feeds: the last piece
 * stays incomplete, the others become lines. Returns how many lines were added.
 */
export function appendText(state: ConsoleState, text: string, lost: number): number {
    const added: string[] = [];
    if (lost > 0) added.push(lostLine(lost));
    const pieces = (state.partial + text).split('\n');
    state.partial = pieces.pop() ?? '';
    added.push(...pieces);
    pushLines(state, added);
    return added.length;
}
