/** What the login screen shows for a failed connect. */
import { describeFailure, errorText } from '../session/errors';

const BAD_ADDRESS = [
    'error sending request',
    'dns error',
    'failed to lookup',
    'invalid url',
    'relative url',
    'connection refused',
    'network unreachable',
    'no route to host',
    'name resolution',
    'os error',
];

const NO_DEVICE = ['404', "device with requested id wasn't found"];

/** The `message` of a JSON object that starts at the first "{" of the text, if there is one. */
function embeddedMessage(text: string): string | undefined {
    const start = text.indexOf('{');
    if (start < 0) {
        return undefined;
    }
    try {
        const parsed: unknown = JSON.parse(text.slice(start));
        if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) {
            return undefined;
        }
        const message = (parsed as Record<string, unknown>).message;
        return typeof message === 'string' ? message : undefined;
    } catch {
        return undefined;
    }
}

export function loginErrorText(failure: unknown): string {
    const text = errorText(failure);
    const lower = text.toLowerCase();
    if (BAD_ADDRESS.some((phrase) => lower.includes(phrase))) {
        return 'La URL no es correcta.';
    }
    if (NO_DEVICE.some((phrase) => lower.includes(phrase))) {
        return 'El dispositivo no existe o el identificador no es correcto.';
    }
    const message = embeddedMessage(text);
    if (message === 'Invalid username or password') {
        return 'Usuario o contraseña inválidos.';
    }
    if (message !== undefined && message !== '') {
        return message;
    }
    if (lower.includes('401') || lower.includes('unauthorized')) {
        return 'Usuario o contraseña inválidos.';
    }
    // The client's other English phrases (an answer that is no envelope, a cut body) in Spanish.
    return describeFailure(text, 'phrases').text;
}

/**
 * Whether a failed local-network login may be an old firmware: any failure that is
 * not about the password.
 */
export function mayBeLegacyFirmware(failure: unknown): boolean {
    const lower = errorText(failure).toLowerCase();
    return !['contraseña', 'password', 'unauthorized'].some((word) => lower.includes(word));
}
