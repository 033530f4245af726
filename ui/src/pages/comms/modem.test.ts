import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DeviceConstants as C } from '../../generated/deviceConstants';
import { LTE_BANDS } from '../../model/modem';
import { session } from '../../session';
import { bridgeState, resetBridge } from '../../shell/testing/fakeBridge';
import { mount } from './modem';
import { bandMask, bandView, modemIndicator, offeredNetworks } from './modemRules';
import { INDICATOR_REFRESH_MS, resetTabMemories } from './pattern';
import { byId, choose, input, offered, setChecked, text } from '../shared/testing/dom';
import { endPageTest } from '../../testing/pageTest';

vi.mock(
    '../../bridge',
    async () => (await import('../../shell/testing/fakeBridge')).fakeBridgeModule,
);

const hiddenBands = (moduleType: number, network: number): number[] =>
    LTE_BANDS.filter((_, i) => bandView(moduleType, network).supported[i] !== true);

describe('module and network rules', () => {
    it('offers the networks of the module, in option-list order', () => {
        expect(offeredNetworks(C.MODEM_DEVICE_BG95_M3)).toEqual([0, 1, 2]);
        expect(offeredNetworks(C.MODEM_DEVICE_EG91)).toEqual([0, 3, 4]);
        expect(offeredNetworks(C.MODEM_DEVICE_EG915U)).toEqual([0, 4]);
        expect(offeredNetworks(null)).toEqual([0, 1, 2, 3, 4]);
        expect(offeredNetworks(C.MODEM_DEVICE_RAK)).toEqual([0, 1, 2, 3, 4]);
    });

    it.each([
        [
            C.MODEM_DEVICE_BG95_M3,
            C.MODEM_NETWORK_CAT_M1,
            'LTE Cat M1 · 20 bandas admitidas',
            [7, 39, 71],
        ],
        [
            C.MODEM_DEVICE_BG95_M3,
            C.MODEM_NETWORK_CAT_NB1,
            'LTE Cat NB1 · 19 bandas admitidas',
            [7, 26, 27, 39],
        ],
        [
            C.MODEM_DEVICE_BG96,
            C.MODEM_NETWORK_CAT_M1,
            'LTE Cat M1 · 14 bandas admitidas',
            [7, 25, 27, 31, 66, 71, 72, 73, 85],
        ],
        [
            C.MODEM_DEVICE_BG96,
            C.MODEM_NETWORK_CAT_NB1,
            'LTE Cat NB1 · 13 bandas admitidas',
            [7, 25, 27, 31, 39, 66, 71, 72, 73, 85],
        ],
        [
            C.MODEM_DEVICE_EG91,
            C.MODEM_NETWORK_LTE,
            'LTE · 9 bandas admitidas',
            [12, 13, 18, 19, 20, 25, 26, 27, 31, 39, 71, 72, 73, 85],
        ],
        [
            C.MODEM_DEVICE_EG915U,
            C.MODEM_NETWORK_LTE,
            'LTE · 8 bandas admitidas',
            [1, 12, 13, 18, 19, 20, 25, 26, 27, 31, 39, 71, 72, 73, 85],
        ],
    ])('module %i on network %i: "%s"', (moduleType, network, note, hidden) => {
        const view = bandView(moduleType, network);
        expect(view.shown).toBe(true);
        expect(view.note).toBe(note);
        expect(hiddenBands(moduleType, network)).toEqual(hidden);
    });

    it('hides the section for GSM, WCDMA and modules that are not cellular', () => {
        expect(bandView(C.MODEM_DEVICE_EG91, C.MODEM_NETWORK_WCDMA).shown).toBe(false);
        expect(bandView(C.MODEM_DEVICE_BG96, C.MODEM_NETWORK_GSM).shown).toBe(false);
        expect(bandView(C.MODEM_DEVICE_RAK, C.MODEM_NETWORK_LTE).shown).toBe(false);
        expect(bandView(null, C.MODEM_NETWORK_LTE).shown).toBe(false);
        // A cellular pair without a row: every band, no note.
        const eg91Lte = bandView(C.MODEM_DEVICE_BG96, C.MODEM_NETWORK_LTE);
        expect(eg91Lte.note).toBe('');
        expect(eg91Lte.supported.every(Boolean)).toBe(true);
    });

    it('builds the band mask up to the last position', () => {
        expect(bandMask([true, false, true])).toBe(5);
        expect(bandMask(LTE_BANDS.map(() => true))).toBe(2 ** 23 - 1);
    });

    it.each([
        [{}, null, 'Módulo WAN no disponible', 'connecting'],
        [
            { info_modem: { module_type: 4, status: 4 } },
            null,
            'Módulo instalado no es módem celular',
            'disconnected',
        ],
        [
            { info_modem: { module_type: 8 } },
            9,
            'Módulo instalado no es módem celular',
            'disconnected',
        ],
        [{ info_modem: { module_type: 7 } }, 7, 'Sin módulo WAN', 'disconnected'],
        [{ info_modem: { module_type: 1, status: 6 } }, 1, 'BG95-M3 · Conectado', 'connected'],
        [{ info_modem: { module_type: 0, status: -2 } }, 0, 'BG96 · Esperando PIN', 'disconnected'],
        [{ info_modem: { module_type: 2, status: 3 } }, 2, 'EG91 · Registrando', 'connecting'],
        [{ info_modem: { module_type: 8, status: 12 } }, null, 'Estado 12', 'disconnected'],
        [{ info_modem: { module_type: 65535 } }, 3, 'EG915U · Reconectando…', 'connecting'],
        [{ info_modem: { module_type: 8 } }, null, 'Detectando módulo WAN…', 'connecting'],
    ])('indicator for %j with module type %s: %s', (status, type, textShown, state) => {
        const view = modemIndicator(status, type);
        expect(view.text).toBe(textShown);
        expect(view.state).toBe(state);
    });
});

const MODEM = {
    use_data: 1,
    use_sms: 0,
    use_gps: 1,
    on_at_startup: 1,
    network: 2,
    pin: 0,
    apn: 'internet.e2e',
    user: 'u',
    password: 'p',
    lte_bands: 0b11,
    accept_connections: 0,
};

let unmount: (() => void) | null = null;

async function show(): Promise<void> {
    unmount?.();
    const container = document.createElement('div');
    document.body.replaceChildren(container);
    unmount = mount(container);
    await vi.advanceTimersByTimeAsync(0);
}

function setStatus(moduleType: number, status?: number): void {
    bridgeState.answers.rtu_get_status = {
        info_modem:
            status === undefined
                ? { module_type: moduleType }
                : { module_type: moduleType, status },
    };
}

const written = (): Record<string, unknown> => {
    const call = bridgeState.calls.find((c) => c.command === 'rtu_set_config');
    return (call?.args.data as { modem: Record<string, unknown> }).modem;
};

beforeEach(async () => {
    vi.useFakeTimers();
    resetBridge();
    resetTabMemories();
    bridgeState.answers = { rtu_auth: 'tok', rtu_get_config: MODEM, rtu_set_config: {} };
    setStatus(C.MODEM_DEVICE_BG95_M3, 6);
    await session.openTcp('10.0.0.2', 'pw');
    await session.getStatus();
});

afterEach(async () => {
    await endPageTest(unmount);
    unmount = null;
});

describe('Módem tab', () => {
    it('a BG95-M3 offers its networks and the LTE Cat M1 bands', async () => {
        await show();
        expect(offered('modem-network')).toEqual(['0', '1', '2']);
        expect(text('modem-conn-text')).toBe('BG95-M3 · Conectado');
        expect(text('modem-bands-note')).toBe('LTE Cat M1 · 20 bandas admitidas');
        for (const band of [7, 39, 71]) {
            expect(byId(`modem-band-${String(band)}`).parentElement?.hidden).toBe(true);
            expect(input(`modem-band-${String(band)}`).disabled).toBe(true);
        }
        expect(input('modem-band-1').checked).toBe(true);
        expect(input('modem-band-2').checked).toBe(true);
        // PIN 0: check off, input empty and disabled.
        expect(input('modem-pin-check').checked).toBe(false);
        expect(input('modem-pin').value).toBe('');
        expect(input('modem-pin').disabled).toBe(true);
        byId('btn-bands-all').click();
        byId('btn-save').click();
        await vi.advanceTimersByTimeAsync(0);
        const supportedMask = bandMask(bandView(C.MODEM_DEVICE_BG95_M3, 2).supported);
        expect(written()).toMatchObject({
            network: 2,
            lte_bands: supportedMask,
            pin: 0,
            apn: 'internet.e2e',
        });
    });

    it('leaves the page untouched by an equal indicator reading, and follows a changed module', async () => {
        await show();
        // The load's "Listo" note goes away on its own first.
        await vi.advanceTimersByTimeAsync(3000);
        expect(text('modem-status')).toBe('');
        bridgeState.calls = [];
        const options = [...(byId('modem-network') as HTMLSelectElement).options];
        const changes: MutationRecord[] = [];
        const observer = new MutationObserver((records) => changes.push(...records));
        observer.observe(document.body, {
            subtree: true,
            childList: true,
            attributes: true,
            characterData: true,
        });
        await vi.advanceTimersByTimeAsync(2 * INDICATOR_REFRESH_MS);
        changes.push(...observer.takeRecords());
        expect(bridgeState.calls.filter((c) => c.command === 'rtu_get_status').length).toBe(2);
        expect(
            changes.map((r) => `${r.type} ${(r.target as Element).id || r.target.nodeName}`),
        ).toEqual([]);
        expect([...(byId('modem-network') as HTMLSelectElement).options]).toEqual(options);
        // Another module: its networks and bands at the next reading.
        setStatus(C.MODEM_DEVICE_EG91, 4);
        await vi.advanceTimersByTimeAsync(INDICATOR_REFRESH_MS);
        observer.disconnect();
        expect(offered('modem-network')).toEqual(['0', '3', '4']);
        expect(text('modem-conn-text')).toBe('EG91 · Registrado');
    });

    it('clears the bands whenever the user picks another network', async () => {
        setStatus(C.MODEM_DEVICE_EG91, 4);
        await session.getStatus();
        bridgeState.answers.rtu_get_config = { ...MODEM, network: 4, lte_bands: 0b111 };
        await show();
        expect(offered('modem-network')).toEqual(['0', '3', '4']);
        expect(text('modem-bands-note')).toBe('LTE · 9 bandas admitidas');
        choose('modem-network', 3);
        expect(byId('bandsSection').hidden).toBe(true);
        // Picking a network clears the boxes first; then WCDMA hides the section.
        expect(input('modem-band-1').checked).toBe(false);
        choose('modem-network', 4);
        expect(byId('bandsSection').hidden).toBe(false);
        setChecked('modem-band-3', true);
        choose('modem-network', 3);
        expect(input('modem-band-3').checked).toBe(false);
    });

    it('keeps hidden boxes as they are when the section hides without a network change', async () => {
        setStatus(C.MODEM_DEVICE_EG91, 4);
        await session.getStatus();
        bridgeState.answers.rtu_get_config = { ...MODEM, network: 3, lte_bands: 0b101 };
        await show();
        expect(byId('bandsSection').hidden).toBe(true);
        expect(input('modem-band-1').checked).toBe(true);
        expect(input('modem-band-3').checked).toBe(true);
        byId('btn-save').click();
        await vi.advanceTimersByTimeAsync(0);
        expect(written().lte_bands).toBe(0b101);
    });

    it('keeps the stored APN texts when data is off, and sends the typed PIN when checked', async () => {
        await show();
        input('modem-apn').value = 'typed.then.disabled';
        setChecked('modem-data', false);
        expect(input('modem-apn').disabled).toBe(true);
        setChecked('modem-pin-check', true);
        expect(input('modem-pin').disabled).toBe(false);
        input('modem-pin').value = '1234';
        byId('btn-save').click();
        await vi.advanceTimersByTimeAsync(0);
        expect(written()).toMatchObject({
            use_data: 0,
            apn: 'internet.e2e',
            user: 'u',
            password: 'p',
            pin: 1234,
        });
        expect(text('modem-status')).toBe('Guardado');
    });

    it('disables the module fields when the device has no cellular module', async () => {
        setStatus(C.MODEM_DEVICE_RAK, 4);
        await session.getStatus();
        await show();
        expect(text('modem-conn-text')).toBe('Módulo instalado no es módem celular');
        for (const id of [
            'modem-accept',
            'modem-gps',
            'modem-sms',
            'modem-data',
            'modem-network',
        ]) {
            expect((byId(id) as HTMLInputElement).disabled).toBe(true);
        }
        expect(input('modem-apn').value).toBe('internet.e2e');
        expect(input('modem-apn').disabled).toBe(true);
        expect((byId('btn-bands-all') as HTMLButtonElement).disabled).toBe(true);
        expect(input('modem-startup').disabled).toBe(false);
        expect(byId('bandsSection').hidden).toBe(true);
    });

    it('offline: "Sin datos", every field enabled after the load, all five networks', async () => {
        await session.close();
        session.openOffline();
        await show();
        expect(text('modem-conn-text')).toBe('Sin datos');
        expect(offered('modem-network')).toEqual(['0', '1', '2', '3', '4']);
        expect(input('modem-data').disabled).toBe(false);
        expect((byId('modem-network') as HTMLSelectElement).disabled).toBe(false);
        setChecked('modem-data', true);
        expect(input('modem-apn').disabled).toBe(false);
    });
});
