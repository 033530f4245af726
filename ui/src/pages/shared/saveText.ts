/** Saving a text the page made to a file the user picks (save dialog, then the core writes it). */
import { invoke, saveDialog } from '../../bridge';

/**
 * Asks where to save (`defaultName`, one filter) and writes `contents` there. Resolves
 * with the path, or null when the user cancelled (nothing is written then).
 */
export async function saveTextFile(
    defaultName: string,
    filter: { name: string; extension: string },
    contents: string,
): Promise<string | null> {
    const path = await saveDialog({
        defaultPath: defaultName,
        filters: [{ name: filter.name, extensions: [filter.extension] }],
    });
    if (path === null) return null;
    await invoke('write_text_file', { path, contents });
    return path;
}
