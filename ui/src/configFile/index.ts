/**
 * "Exportar JSON" and "Importar JSON" of the frame: the whole configuration to a
 * file and back, into a device or into the offline session.
 */
import { invoke, saveDialog } from '../bridge';
import { isJsonObject, type JsonObject } from '../model/json';
import { session } from '../session';
import { appRefreshPage, appUpdateHeader } from '../shell/hooks';
import {
    confirmDialog,
    failureDialog,
    messageDialog,
    progressDialog,
    readFileText,
    toast,
} from '../shell/ui';
import type { ImportDialogs } from './importChecks';
import { chooseComparison } from './compareChooser';
import { compareFileWithSession, importIntoDevice } from './reviewFlow';
import { readWholeConfiguration } from './wholeConfig';

export const CONFIG_FILE_NAME = 'rtu-config.json';
const IMPORT_ERROR_TITLE = 'Error al importar';

/** The file text: two-blank indentation. */
export function configurationText(config: JsonObject): string {
    return JSON.stringify(config, null, 2);
}

export async function exportConfiguration(): Promise<void> {
    let config: JsonObject;
    if (session.kind === 'offline') {
        config = session.offlineConfig();
    } else {
        const progress = progressDialog('Exportando configuración');
        try {
            config = await readWholeConfiguration(session, (label, i, n) => {
                progress.update(label, i, n);
            });
        } catch (failure: unknown) {
            progress.close();
            await failureDialog('Error al exportar', failure);
            return;
        }
        progress.close();
    }
    const path = await saveDialog({
        defaultPath: CONFIG_FILE_NAME,
        filters: [{ name: 'JSON', extensions: ['json'] }],
    });
    if (path === null) {
        return;
    }
    try {
        // Written by the core directly: files are not device commands.
        await invoke('write_text_file', { path, contents: configurationText(config) });
        toast('Configuración exportada.');
    } catch (failure: unknown) {
        await failureDialog('Error al exportar', failure);
    }
}

const dialogs: ImportDialogs = {
    error: (text) => messageDialog(IMPORT_ERROR_TITLE, text, 'error'),
    warning: (text) => messageDialog('Advertencia', text, 'warning'),
    confirm: (text) => confirmDialog('Advertencia', text),
};

/** The file's configuration object, or null after saying it is not JSON. */
export async function readConfigurationFile(file: Blob): Promise<JsonObject | null> {
    let parsed: unknown;
    try {
        parsed = JSON.parse(await readFileText(file));
    } catch {
        parsed = undefined;
    }
    if (!isJsonObject(parsed)) {
        await messageDialog(IMPORT_ERROR_TITLE, 'El archivo no es un JSON válido.');
        return null;
    }
    return parsed;
}

export async function importConfigurationFile(file: Blob): Promise<void> {
    const parsed = await readConfigurationFile(file);
    if (parsed === null) {
        return;
    }
    if (session.kind === 'offline') {
        // The file becomes the offline configuration as it is, with no checks.
        session.openOffline(parsed);
        appUpdateHeader();
        appRefreshPage();
        return;
    }
    await importIntoDevice(parsed, dialogs, { incomingName: 'Archivo' });
}

/** "Comparar con archivo": read-only, against the device, the offline configuration or a second file. */
export async function compareConfigurationFile(file: File): Promise<void> {
    const parsed = await readConfigurationFile(file);
    if (parsed === null) {
        return;
    }
    if (session.kind !== 'offline') {
        await compareFileWithSession(parsed, file.name);
        return;
    }
    await chooseComparison(parsed, file.name, readConfigurationFile);
}

/** The import's dialogs, for the restore points' "Restaurar". */
export const importDialogs: ImportDialogs = dialogs;
