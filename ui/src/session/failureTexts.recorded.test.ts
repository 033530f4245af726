// What pages show for the core's own words when a device or server stops answering or answers
// badly: the texts recorded from the real core (tests/answer-fixtures/deviceFailures.json,
// garbledAnswers.json, serverFailures.json), through the friendly mapping.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { recordedFailure } from '../testing/recordedAnswers';
import { bridgeState, resetBridge } from '../shell/testing/fakeBridge';
import { describeFailure, friendlyWithRaw, session } from './index';

vi.mock('../bridge', async () => (await import('../shell/testing/fakeBridge')).fakeBridgeModule);

const UNREACHABLE = (who: string): string =>
    `El equipo ${who} no respondió. Revisá que esté encendido y en la misma red.`;
const GARBLED = (who: string): string =>
    `El equipo ${who} respondió algo que no se pudo leer. Probá de nuevo; si se repite, reiniciá el equipo.`;
const CUT = (who: string): string =>
    `Se cortó la respuesta del ${who} antes de terminar. Revisá la conexión y probá de nuevo.`;

/** The loopback address a recorded text names (the simulator's port changes every run). */
function loopbackIn(text: string): string {
    const found = /127\.0\.0\.1:\d+/.exec(text);
    if (found === null) throw new Error(`no address in ${text}`);
    return found[0];
}

async function openTcp(host: string): Promise<void> {
    resetBridge();
    bridgeState.answers.rtu_auth = 'tok';
    await session.openTcp(host, 'pw');
}

async function openCloudlane(server: string): Promise<void> {
    resetBridge();
    bridgeState.answers.tb_login = 'jwt';
    bridgeState.answers.tb_rpc_twoway = { version: 5000 };
    await session.openThingsBoard({
        serverUrl: server,
        username: 'u',
        password: 'p',
        deviceId: 'd',
    });
}

afterEach(async () => {
    await session.close();
});

describe('friendly texts of the recorded core failures', () => {
    it.each([
        // The device's address comes from the request URL in the text, whatever the session.
        ['deviceFailures', 'closedPort', (raw: string) => UNREACHABLE(loopbackIn(raw))],
        ['deviceFailures', 'stoppedDevice', (raw: string) => UNREACHABLE(loopbackIn(raw))],
        // Texts without a URL name the session's device.
        ['deviceFailures', 'cutBody', () => CUT('equipo 192.168.1.50')],
        ['garbledAnswers', 'notEnvelope', () => GARBLED('192.168.1.50')],
        // The rows every page already had keep their texts and come first.
        ['serverFailures', 'silentDevice', () => 'El equipo no respondió (timeout)'],
        ['serverFailures', 'serverGone', () => 'Conexión rechazada por el equipo'],
        // The core's own texts are Spanish already and stay as they are: the login's, and the
        // refusal of a host that is no address, made before any request.
        ['deviceFailures', 'closedPortLogin', (raw: string) => raw],
        ['deviceFailures', 'notAnAddress', (raw: string) => raw],
    ])('%s/%s in a local-network session', async (group, name, expected) => {
        await openTcp('192.168.1.50');
        const raw = recordedFailure(group, name);
        const shown = describeFailure(raw);
        expect(shown.text).toBe(expected(raw));
        expect(shown.detail).toBe(shown.text === raw ? undefined : raw);
    });

    it('a host that is no address is refused by the core, before any request, in its own words', () => {
        expect(recordedFailure('deviceFailures', 'notAnAddress')).toBe(
            'Dirección de equipo inválida: 192.168.1 .50',
        );
    });

    it.each([
        ['deviceFailures', 'cutBody', CUT('servidor https://tb.example.com')],
        [
            'garbledAnswers',
            'notEnvelope',
            'El servidor https://tb.example.com respondió algo que no se pudo leer. Revisá la dirección del servidor y probá de nuevo.',
        ],
        [
            'serverFailures',
            'unknownDevice',
            'El servidor https://tb.example.com no encuentra el equipo. Revisá el identificador del dispositivo.',
        ],
    ])('%s/%s in a Cloudlane session names the server', async (group, name, expected) => {
        await openCloudlane('https://tb.example.com/');
        expect(describeFailure(recordedFailure(group, name)).text).toBe(expected);
    });

    it('a URL of the server in the text makes it the server that did not answer', () => {
        const raw = recordedFailure('serverFailures', 'serverGone').replace(
            ': Connection refused',
            '',
        );
        expect(describeFailure(raw).text).toBe(
            `No se pudo contactar al servidor ${loopbackIn(raw)}. Revisá la dirección del servidor y la conexión a Internet.`,
        );
    });

    it('with no session the sentence names no address', () => {
        expect(describeFailure(recordedFailure('garbledAnswers', 'notEnvelope')).text).toBe(
            'El equipo respondió algo que no se pudo leer. Probá de nuevo; si se repite, reiniciá el equipo.',
        );
    });

    it('a port or address holding "500" or "401" is not read as a status', () => {
        const raw = 'error sending request for url (http://10.0.0.150:40150/api/v1/status)';
        expect(describeFailure(raw).text).toBe(UNREACHABLE('10.0.0.150:40150'));
        expect(describeFailure('error sending request for url (http://h:5000/api/v1/x)').text).toBe(
            UNREACHABLE('h:5000'),
        );
    });

    it('the pages that show the raw message put it after the Spanish sentence', async () => {
        await openTcp('192.168.1.50');
        const raw = recordedFailure('garbledAnswers', 'notEnvelope');
        expect(friendlyWithRaw(raw)).toBe(`${GARBLED('192.168.1.50')} Detalle: ${raw}`);
        expect(friendlyWithRaw('operation timed out')).toBe(
            'El equipo no respondió (timeout). Detalle: operation timed out',
        );
        expect(friendlyWithRaw('Valor fuera de rango')).toBe('Valor fuera de rango');
    });
});
