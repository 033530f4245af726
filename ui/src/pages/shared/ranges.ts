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
 * Reads `count` records from `first` on, at most `chunk` per request, one request after
 * the other; `progress(read, count)` after each. A failure rejects with nothing kept.
 */
export async function readInChunks<T>(
    fetch: (from: number, count: number) => Promise<T[]>,
    first: number,
    count: number,
    chunk: number,
    progress: (read: number, count: number) => void,
): Promise<T[]> {
    const all: T[] = [];
    while (all.length < count) {
        const want = Math.min(chunk, count - all.length);
        const part = await fetch(first + all.length, want);
        if (part.length === 0) {
            throw new Error(
                `El equipo no devolvió registros desde ${String(first + all.length + 1)}`,
            );
        }
        all.push(...part.slice(0, want));
        progress(all.length, count);
    }
    return all;
}
