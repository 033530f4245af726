/**
 * The import into a device with its review, and the read-only comparisons: a file with the
 * device, with the offline configuration or with another file, and a restore point with
 * the device.
 */
import { isJsonObject, type JsonObject } from '../model/json';
import { session } from '../session';
import { friendlyError } from '../session/errors';
import { appRefreshPage } from '../shell/hooks';
import { confirmDialog, failureDialog, messageDialog, progressDialog, toast } from '../shell/ui';
import { compareConfigurations, onlyModules } from './compare';
import { deepEqual } from './deepEqual';
import { coreCompiler, compileFileScript, prepareImport, type ImportDialogs } from './importChecks';
import { firmwareNow, storeRestorePoint, takesRestorePoints } from './restorePoints';
import { anythingChanges, NOTHING_CHANGES, reviewDialog, type ScriptSources } from './reviewDialog';
import { readWholeConfiguration } from './wholeConfig';

export const REVIEW_TITLE = 'Revisar importación';
export const COMPARE_TITLE = 'Comparar con archivo';
const PROGRAM_FIELDS = ['asm', 'slaves', 'queries', 'named', 'calendar'];

function sourceField(script: unknown): string | null {
    if (!isJsonObject(script)) return null;
    const source = script._source;
    return typeof source === 'string' && source.trim() !== '' ? source : null;
}

async function unpackSource(code: unknown): Promise<string | null> {
    if (typeof code !== 'string' || code === '') return null;
    try {
        const source = await session.limiter.call('script_unpack_source', { code });
        return typeof source === 'string' ? source : null;
    } catch {
        return null;
    }
}

/** The script's source on each side (its `_source`, or the packed `code`). */
export async function scriptSources(
    current: JsonObject,
    incoming: JsonObject,
    incomingSource: string | null = null,
): Promise<ScriptSources | null> {
    const b = incoming.script;
    if (!isJsonObject(b)) return null;
    const a = isJsonObject(current.script) ? current.script : {};
    const programDiffers = PROGRAM_FIELDS.some((f) => f in b && !deepEqual(a[f], b[f]));
    return {
        current: sourceField(a) ?? (await unpackSource(a.code)),
        incoming: incomingSource ?? sourceField(b) ?? (await unpackSource(b.code)),
        programDiffers,
    };
}

function sourcesDiffer(sources: ScriptSources | null): boolean {
    return sources !== null && (sources.current ?? '') !== (sources.incoming ?? '');
}

/** The device's whole configuration, read with the export's progress dialog. */
export async function readDeviceWithProgress(title: string): Promise<JsonObject> {
    const progress = progressDialog(title);
    try {
        return await readWholeConfiguration(session, (label, i, n) => {
            progress.update(label, i, n);
        });
    } finally {
        progress.close();
    }
}

export interface ImportSource {
    /** The review's name for what would be written: "Archivo", "Punto de restauración". */
    incomingName: string;
}

/**
 * Imports `file` into the connected device: the script compiled, the device read, the
 * review shown; the ticked modules go through the checks, a restore point of the device is
 * kept, and only they are written. Failures end in the import's error dialog.
 */
export async function importIntoDevice(
    file: JsonObject,
    dialogs: ImportDialogs,
    source: ImportSource,
): Promise<void> {
    try {
        const fileSource = sourceField(file.script);
        const compiled = await compileFileScript(file, dialogs, coreCompiler(session));
        if (compiled === null) return;
        const current = await readDeviceWithProgress('Leyendo configuración del equipo');
        const sources = await scriptSources(current, compiled, fileSource);
        const modules = compareConfigurations(current, compiled, sourcesDiffer(sources));
        if (!anythingChanges(modules)) {
            await messageDialog(REVIEW_TITLE, NOTHING_CHANGES);
            return;
        }
        const chosen = await reviewDialog({
            title: REVIEW_TITLE,
            currentName: 'Equipo',
            incomingName: source.incomingName,
            modules,
            script: sources,
            selectable: true,
        });
        if (chosen === null) return;
        const config = await prepareImport(
            session,
            onlyModules(compiled, chosen),
            dialogs,
            coreCompiler(session),
        );
        if (config === null) return;
        if (takesRestorePoints()) {
            try {
                await storeRestorePoint('import', current, await firmwareNow());
            } catch (failure: unknown) {
                const go = await confirmDialog(
                    'Advertencia',
                    `No se pudo guardar el punto de restauración del equipo (${friendlyError(failure)}). ¿Importar de todos modos?`,
                );
                if (!go) return;
            }
        }
        await session.setConfig('wifi', config);
        toast('Configuración importada correctamente.');
        appRefreshPage();
    } catch (failure: unknown) {
        await failureDialog('Error al importar', failure);
    }
}

/** The read-only review of `incoming` against `current`. */
export async function showComparison(
    current: JsonObject,
    incoming: JsonObject,
    names: { current: string; incoming: string },
    title = COMPARE_TITLE,
    sameText?: string,
): Promise<void> {
    const sources = await scriptSources(current, incoming);
    await reviewDialog({
        title,
        currentName: names.current,
        incomingName: names.incoming,
        modules: compareConfigurations(current, incoming, sourcesDiffer(sources)),
        script: sources,
        selectable: false,
        sameText,
    });
}

/** A file against the device (connected) or the offline configuration. */
export async function compareFileWithSession(file: JsonObject, fileName: string): Promise<void> {
    try {
        if (session.kind === 'offline') {
            await showComparison(session.offlineConfig(), file, {
                current: 'Configuración sin conexión',
                incoming: `Archivo ${fileName}`,
            });
            return;
        }
        const current = await readDeviceWithProgress('Leyendo configuración del equipo');
        await showComparison(current, file, { current: 'Equipo', incoming: `Archivo ${fileName}` });
    } catch (failure: unknown) {
        await failureDialog(COMPARE_TITLE, failure);
    }
}
