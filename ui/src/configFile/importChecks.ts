/**
 * The checks made before a configuration file is written to a connected device.
 * Errors end the import before anything is written; warnings let it go on.
 */
import { DeviceConstants as C } from '../generated/deviceConstants';
import { asFlag, asObject, isJsonObject, type JsonObject } from '../model/json';
import { readCompileAnswer, serializeScriptFields } from '../model/scriptFields';
import { MODEM_NETWORK_LABELS, WAN_MODULE_LABELS, labelOr } from '../model/labels';
import { networksOf } from '../model/modem';
import type { DeviceSession } from '../session/session';
import { deepEqual } from './deepEqual';

export interface ImportDialogs {
    /** "Error al importar": the import ends. */
    error(text: string): Promise<void>;
    /** "Advertencia" with one button: the import goes on. */
    warning(text: string): Promise<void>;
    /** "Advertencia" with "Cancelar" / "Continuar": true goes on. */
    confirm(text: string): Promise<boolean>;
}

/** Compiles a script's source; gives the core's `script_compile` answer as it came. */
export type ScriptCompiler = (source: string) => Promise<unknown>;

/** The compiler of the core: `script_compile`, through the session's command limiter. */
export function coreCompiler(session: DeviceSession): ScriptCompiler {
    return (source) => session.limiter.call('script_compile', { source });
}

function networkLabel(code: unknown): string {
    return labelOr(MODEM_NETWORK_LABELS, code, (c) => `red ${c}`);
}

function moduleLabel(code: unknown): string {
    return labelOr(WAN_MODULE_LABELS, code, (c) => `módulo ${c}`);
}

const LORA_TYPES = new Set<number>([C.MODEM_DEVICE_RAK, C.MODEM_DEVICE_LORA_UNKNOWN]);

/** The module the session itself reaches the device through, and how to compare it with a file. */
async function ownChannelDiffers(session: DeviceSession, file: JsonObject): Promise<string | null> {
    const readOr = async (module: string): Promise<JsonObject | null> => {
        try {
            return asObject(await session.getConfig(module));
        } catch {
            return null;
        }
    };
    switch (session.kind) {
        case 'tcp': {
            const members = ['wifi_ap', 'wifi_sta'].filter((m) => m in file);
            if (members.length === 0) return null;
            const current = await readOr('wifi');
            const differs =
                current === null || members.some((m) => !deepEqual(file[m], current[m]));
            return differs ? 'la red (WiFi/Ethernet)' : null;
        }
        case 'thingsboard':
        case 'mqtt': {
            if (!('mqtt' in file)) return null;
            const current = await readOr('mqtt');
            if (current !== null) {
                const certificate = (await readOr('mqtt_cert'))?.certificate;
                if (typeof certificate === 'string' && certificate !== '') {
                    current.certificate = certificate;
                }
            }
            const differs = current === null || !deepEqual(file.mqtt, current);
            if (!differs) return null;
            return session.kind === 'mqtt'
                ? 'MQTT'
                : 'MQTT (el canal que usa ThingsBoard para llegar al equipo)';
        }
        case 'bt': {
            if (!('bluetooth' in file)) return null;
            const current = await readOr('bt');
            return current === null || !deepEqual(file.bluetooth, current) ? 'Bluetooth' : null;
        }
        default:
            return null;
    }
}

/**
 * Step 1 of the checks: a file's script travels as source, compiled here into the fields
 * the device runs. Gives the file with its script so merged (and `_source` dropped), or
 * null after the error dialog when the source does not compile.
 */
export async function compileFileScript(
    file: JsonObject,
    dialogs: ImportDialogs,
    compile: ScriptCompiler,
): Promise<JsonObject | null> {
    const result: JsonObject = { ...file };
    // The source itself is never written: the device keeps it packed in `code`, and a
    // `_source` stored beside it would go stale at the next upload from the Script page.
    const script = file.script;
    if (isJsonObject(script)) {
        const { _source: source, ...written } = script;
        if (typeof source === 'string' && source.trim() !== '') {
            const answer = readCompileAnswer(await compile(source));
            if (!answer.success) {
                const lines = answer.errors.map((e) => `Línea ${String(e.line)}: ${e.message}`);
                await dialogs.error(
                    [
                        'El script incluido en el JSON no compila — no se puede importar la configuración.',
                        '',
                        ...lines,
                    ].join('\n'),
                );
                return null;
            }
            Object.assign(written, serializeScriptFields(answer));
        }
        result.script = written;
    }
    return result;
}

/**
 * Runs every check in order; gives the object to write, or null when the import ends
 * (an error, or the user cancelling at the own-channel warning).
 */
export async function prepareImport(
    session: DeviceSession,
    file: JsonObject,
    dialogs: ImportDialogs,
    compile: ScriptCompiler,
): Promise<JsonObject | null> {
    // 1. The script travels as source: compile it into the fields the device runs.
    const result = await compileFileScript(file, dialogs, compile);
    if (result === null) {
        return null;
    }

    // 2. Modem and LoRa share one socket.
    const modem = isJsonObject(file.modem) ? file.modem : null;
    const lora = isJsonObject(file.lora) ? file.lora : null;
    if (asFlag(modem?.on_at_startup) && asFlag(lora?.on_at_startup)) {
        await dialogs.error(
            'El JSON configura tanto el módem celular como el módulo LoRa para encenderse al arrancar, pero ambos comparten el mismo zócalo físico — no pueden estar instalados los dos a la vez. Se cancela la importación.',
        );
        return null;
    }

    // 3. The WAN module of the device.
    let moduleType = session.trackedModemType;
    if (moduleType === null) {
        try {
            await session.getStatus();
        } catch {
            // Unknown: the checks below warn instead of refusing.
        }
        moduleType = session.trackedModemType;
    }
    const networks = networksOf(moduleType);

    // 4. The modem's network must be one the installed modem supports.
    if (modem !== null && asFlag(modem.on_at_startup)) {
        // A missing network reads as 0, as every missing configuration number does.
        const network = modem.network ?? 0;
        if (networks === undefined) {
            await dialogs.warning(
                'El JSON incluye configuración de módem, pero no se pudo determinar con certeza qué módem celular tiene este equipo (o no tiene uno instalado) — no se puede verificar la compatibilidad. Se va a importar de todos modos; esta parte de la configuración podría no funcionar correctamente.',
            );
        } else if (typeof network !== 'number' || !networks.includes(network)) {
            await dialogs.error(
                `El JSON configura el módem en modo "${networkLabel(network)}", que no es compatible con el módem instalado en este equipo (${moduleLabel(moduleType)}). Se cancela la importación.`,
            );
            return null;
        }
    }

    // 5. LoRa needs a LoRa radio.
    if (
        lora !== null &&
        asFlag(lora.on_at_startup) &&
        !(moduleType !== null && LORA_TYPES.has(moduleType))
    ) {
        if (networks !== undefined) {
            await dialogs.error(
                `El JSON incluye configuración LoRa, pero este equipo tiene un módem celular instalado (${moduleLabel(moduleType)}), no un módulo LoRa. Se cancela la importación.`,
            );
            return null;
        }
        await dialogs.warning(
            'El JSON incluye configuración LoRa, pero no se pudo determinar con certeza si este equipo tiene un módulo LoRa instalado (o no tiene ninguno). Se va a importar de todos modos; esta parte de la configuración podría no tener efecto.',
        );
    }

    // 6. Changing the channel the session runs over may cut it.
    const channel = await ownChannelDiffers(session, file);
    if (channel !== null) {
        const go = await dialogs.confirm(
            `El JSON incluye una configuración distinta de ${channel}, el mismo canal por el que está conectado ahora mismo. Es probable que al aplicar estos cambios se pierda la conexión con el equipo. ¿Querés continuar de todos modos?`,
        );
        if (!go) {
            return null;
        }
    }

    return result;
}
