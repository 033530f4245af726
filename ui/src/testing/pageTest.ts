/** What every page test does at its end. */
import { vi } from 'vitest';
import { session } from '../session';

/** Unmounts the page (when mounted), closes the session, restores real timers, empties the document. */
export async function endPageTest(unmount: (() => void) | null): Promise<void> {
    unmount?.();
    await session.close();
    vi.useRealTimers();
    document.body.replaceChildren();
}
