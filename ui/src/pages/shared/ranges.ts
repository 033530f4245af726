/**
 * Paging through a device list kept oldest first and shown newest first (the log and
 * the crash log), and reading a stretch of it in chunks.
 */

/** How many pages `total` records fill, at least one. */
export function pageCount(total: number, pageSize: number): number {
    return Math.max(1, Math.ceil(total / pageSize));
}

export interface PageSpan {
    /** Index of the page's oldest record. */
    from: number;
    /** Records on the page (0 for an empty list). */
    count: number;
}

/** The records of page `page` (1 = newest): from max(0, R − size) to R − 1, R = total − (page − 1) × size. */
export function pageSpan(total: number, page: number, pageSize: number): PageSpan {
    const end = Math.max(0, total - (page - 1) * pageSize);
    const from = Math.max(0, end - pageSize);
    return { from, count: end - from };
}

/** The page number to show: `page` brought into 1 … page count. */
export function clampPage(page: number, total: number, pageSize: number): number {
    return Math.min(Math.max(1, Math.trunc(page)), pageCount(total, pageSize));
}

/**
 * The page a typed text asks for: a whole number within 1 … pages, or null (the field
 * then shows the current page again).
 */
export function typedPage(text: string, pages: number): number | null {
    const trimmed = text.trim();
    if (!/^\d+$/.test(trimmed)) return null;
    const page = Number(trimmed);
    return page >= 1 && page <= pages ? page : null;
}

/**
 * Reads `count` records from `first` on, at most `chunk` per request, with up to `inFlight`
 * requests running at a time; the records come back in order whatever order the answers
 * arrive in. `progress(read, count)` after each answer. A short answer is followed by a
 * request for the rest of its chunk. A failure rejects with nothing kept, and no new request
 * starts after it.
 */
export async function readInChunks<T>(
    fetch: (from: number, count: number) => Promise<T[]>,
    first: number,
    count: number,
    chunk: number,
    progress: (read: number, count: number) => void,
    inFlight = 1,
): Promise<T[]> {
    const spans: { from: number; count: number }[] = [];
    for (let at = 0; at < count; at += chunk) {
        spans.push({ from: first + at, count: Math.min(chunk, count - at) });
    }
    const parts: T[][] = spans.map(() => []);
    let read = 0;
    let next = 0;
    let failed = false;
    const readSpan = async (i: number): Promise<void> => {
        const span = spans[i];
        const got = parts[i];
        if (span === undefined || got === undefined) return;
        while (got.length < span.count) {
            const part = await fetch(span.from + got.length, span.count - got.length);
            if (failed) return;
            if (part.length === 0) {
                throw new Error(
                    `El equipo no devolvió registros desde ${String(span.from + got.length + 1)}`,
                );
            }
            const taken = part.slice(0, span.count - got.length);
            got.push(...taken);
            read += taken.length;
            progress(read, count);
        }
    };
    const worker = async (): Promise<void> => {
        while (!failed && next < spans.length) {
            const i = next++;
            try {
                await readSpan(i);
            } catch (failure: unknown) {
                failed = true;
                throw failure;
            }
        }
    };
    const workers = Math.max(1, Math.min(inFlight, spans.length));
    await Promise.all(Array.from({ length: workers }, worker));
    return parts.flat();
}
