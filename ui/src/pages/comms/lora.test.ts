import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DeviceConstants as C } from '../../generated/deviceConstants';
import { session } from '../../session';
import { bridgeState, resetBridge } from '../../shell/testing/fakeBridge';
import {
    DEVEUI_DETECTING,
    DEVEUI_NOTE,
    loraIndicator,
    mount,
    readLora,
    subbandMask,
    subbandTicked,
} from './lora';
import { resetTabMemories } from './pattern';
import {
    byId,
    choose,
    input,
    offered,
    select,
    setChecked,
    text,
    typeText,
} from '../shared/testing/dom';

vi.mock(
    '../../bridge',
    async () => (await import('../../shell/testing/fakeBridge')).fakeBridgeModule,
);

const RAK = C.MODEM_DEVICE_RAK;
const CREDENTIALS = ['lora-appeui', 'lora-appkey', 'lora-devaddr', 'lora-nwkskey', 'lora-appskey'];

const storedModule = (): Record<string, unknown> => ({
    on_at_startup: 1,
    band: 6,
    class: 1,
    activation: 1,
    datarate: 3,
    txpower: 14,
    adr: 1,
    confirm: 0,
    mask: 2,
    appeui: '70B3D57ED0000001',
    appkey: '00112233445566778899AABBCCDDEEFF',
    devaddr: '',
    nwkskey: '',
    appskey: '',
});

let unmount: (() => void) | null = null;
let statusAnswer: unknown;

async function show(): Promise<void> {
    const container = document.createElement('div');
    document.body.replaceChildren(container);
    unmount = mount(container);
    await vi.advanceTimersByTimeAsync(0);
}

const writes = (): unknown[] =>
    bridgeState.calls.filter((c) => c.command === 'rtu_set_config').map((c) => c.args.data);

async function save(): Promise<void> {
    byId('btn-save').click();
    await vi.advanceTimersByTimeAsync(0);
}

beforeEach(async () => {
    vi.useFakeTimers();
    resetBridge();
    resetTabMemories();
    statusAnswer = { info_modem: { module_type: RAK, status: 4, deveui: 'AC1F09FFFE0A1B2C' } };
    bridgeState.answers = {
        rtu_auth: 'tok',
        rtu_get_status: () => {
            if (statusAnswer instanceof Error) throw statusAnswer;
            return statusAnswer;
        },
        rtu_get_config: storedModule(),
        rtu_set_config: {},
    };
    await session.openTcp('10.0.0.3', 'pw');
    // The frame's status poll is what the session learns its module type from.
    await session.getStatus();
});

afterEach(async () => {
    unmount?.();
    unmount = null;
    await session.close();
    vi.useRealTimers();
});

describe('sub-bands', () => {
    it.each([
        [[1, 8], 129],
        [[], 0],
        [[1, 2, 3, 4, 5, 6, 7, 8], 255],
        [[2], 2],
    ])('sub-bands %j give mask %i, and the mask gives them back', (ticked, mask) => {
        const flags = Array.from({ length: 8 }, (_, i) => ticked.includes(i + 1));
        expect(subbandMask(flags)).toBe(mask);
        expect(flags.map((_, i) => subbandTicked(mask, i))).toEqual(flags);
    });
});

describe('reading the module', () => {
    it('fills what a broken module lacks: power 0, flags off, texts empty', () => {
        expect(readLora({ txpower: 'alto', adr: 'sí', appkey: 7 })).toMatchObject({
            txpower: 0,
            adr: false,
            appkey: '',
            mask: 0,
        });
    });
});

describe('the LoRa indicator', () => {
    const none = { status: null, deveui: null };
    it.each([
        ['no info_modem', {}, RAK, none, 'Módulo WAN no disponible', 'connecting', null],
        [
            'a cellular module',
            { info_modem: { module_type: C.MODEM_DEVICE_BG96, status: 6 } },
            C.MODEM_DEVICE_BG96,
            none,
            'Módulo WAN no es LoRa',
            'disconnected',
            false,
        ],
        [
            'no WAN module',
            { info_modem: { module_type: C.MODEM_DEVICE_EMPTY } },
            C.MODEM_DEVICE_EMPTY,
            none,
            'Sin módulo WAN',
            'disconnected',
            false,
        ],
        [
            'a LoRa module still detected, no status yet',
            { info_modem: { module_type: C.MODEM_DEVICE_LORA_UNKNOWN } },
            C.MODEM_DEVICE_LORA_UNKNOWN,
            none,
            'Detectando módulo LoRa…',
            'connecting',
            true,
        ],
        [
            'a joined radio',
            { info_modem: { module_type: RAK, status: 4 } },
            RAK,
            none,
            'Unido',
            'connected',
            true,
        ],
        [
            'a join that timed out',
            { info_modem: { module_type: RAK, status: 5 } },
            RAK,
            none,
            'Timeout al intentar hacer join',
            'disconnected',
            true,
        ],
        [
            'a record without status after one with',
            { info_modem: { module_type: RAK } },
            RAK,
            { status: 3, deveui: null },
            'Uniéndose',
            'connecting',
            true,
        ],
        [
            'an unknown status',
            { info_modem: { module_type: RAK, status: 9 } },
            RAK,
            none,
            'Estado 9',
            'disconnected',
            true,
        ],
    ] as const)('%s', (_, status, moduleType, before, label, state, available) => {
        const view = loraIndicator(status, moduleType, before);
        expect([view.text, view.state, view.available]).toEqual([label, state, available]);
    });

    it('forgets the LoRa status on a record about another module, keeps the DevEUI', () => {
        const view = loraIndicator(
            { info_modem: { module_type: C.MODEM_DEVICE_EG91 } },
            C.MODEM_DEVICE_EG91,
            { status: 4, deveui: 'AC1F' },
        );
        expect(view.seen).toEqual({ status: null, deveui: 'AC1F' });
    });
});

describe('LoRa tab', () => {
    it('fills the module and shows the radio state and DevEUI', async () => {
        await show();
        expect(input('lora-startup').checked).toBe(true);
        expect(select('lora-band').value).toBe('6');
        expect(offered('lora-band')).toEqual(['5', '6']);
        expect(select('lora-dr').value).toBe('3');
        expect(input('lora-txpower').value).toBe('14');
        expect([1, 2, 3, 8].map((n) => input(`lora-subband-${String(n)}`).checked)).toEqual([
            false,
            true,
            false,
            false,
        ]);
        expect(input('lora-appkey').value).toBe('00112233445566778899AABBCCDDEEFF');
        expect(text('lora-conn-text')).toBe('Unido');
        expect(byId('lora-conn-state').dataset.state).toBe('connected');
        expect(input('lora-deveui').value).toBe('AC1F09FFFE0A1B2C');
        expect(input('lora-deveui').readOnly).toBe(true);
        expect(text('lora-deveui-note')).toBe('');
        expect(text('lora-status')).toBe('Listo');
    });

    it.each([
        [1, ['lora-appeui', 'lora-appkey']],
        [0, ['lora-devaddr', 'lora-nwkskey', 'lora-appskey']],
    ])('activation %i enables only %j', async (mode, enabled) => {
        await show();
        choose('lora-activation', mode);
        expect(CREDENTIALS.filter((id) => !input(id).disabled)).toEqual(enabled);
    });

    it('a stored EU868 band shows US915 and is saved as 5, sub-bands 1 and 8 as 129', async () => {
        bridgeState.answers.rtu_get_config = { ...storedModule(), band: C.LORA_BAND_EU868 };
        await show();
        expect(select('lora-band').value).toBe(String(C.LORA_BAND_US915));
        setChecked('lora-subband-2', false);
        setChecked('lora-subband-1', true);
        setChecked('lora-subband-8', true);
        typeText('lora-txpower', '20');
        await save();
        expect(writes()).toEqual([
            {
                lora: {
                    on_at_startup: 1,
                    band: 5,
                    class: 1,
                    activation: 1,
                    datarate: 3,
                    txpower: 20,
                    adr: 1,
                    confirm: 0,
                    mask: 129,
                    appeui: '70B3D57ED0000001',
                    appkey: '00112233445566778899AABBCCDDEEFF',
                    devaddr: '',
                    nwkskey: '',
                    appskey: '',
                },
            },
        ]);
        expect(text('lora-status')).toBe('Guardado');
        // The module is not read again.
        expect(bridgeState.calls.filter((c) => c.command === 'rtu_get_config')).toHaveLength(1);
    });

    it('does not send a TX power below 0', async () => {
        await show();
        typeText('lora-txpower', '-2');
        await save();
        expect(writes()).toEqual([]);
        expect(text('lora-status')).toBe('Potencia TX: número entero, 0 o más');
    });

    it('on a device with a cellular module: "Módulo WAN no es LoRa", credentials kept and disabled', async () => {
        statusAnswer = { info_modem: { module_type: C.MODEM_DEVICE_BG96, status: 2 } };
        await session.getStatus();
        await show();
        expect(text('lora-conn-text')).toBe('Módulo WAN no es LoRa');
        expect(byId('lora-conn-state').dataset.state).toBe('disconnected');
        const stored = storedModule();
        for (const id of CREDENTIALS) {
            const key = id.replace('lora-', '');
            expect([id, input(id).disabled, input(id).value]).toEqual([id, true, stored[key]]);
        }
        for (const id of [
            'lora-band',
            'lora-activation',
            'lora-class',
            'lora-dr',
            'lora-txpower',
        ]) {
            expect([id, (byId(id) as HTMLInputElement).disabled]).toEqual([id, true]);
        }
        expect(input('lora-subband-1').disabled).toBe(true);
        expect(input('lora-startup').disabled).toBe(false);
    });

    it('before the radio was ever on: "Detectando…" and the note, until a DevEUI comes', async () => {
        statusAnswer = { info_modem: { module_type: RAK, status: 0 } };
        await show();
        expect(text('lora-conn-text')).toBe('Apagado');
        expect(input('lora-deveui').value).toBe('');
        expect(input('lora-deveui').placeholder).toBe(DEVEUI_DETECTING);
        expect(text('lora-deveui-note')).toBe(DEVEUI_NOTE);
        statusAnswer = { info_modem: { module_type: RAK, status: 2, deveui: 'AC1F09FFFE0A1B2C' } };
        await vi.advanceTimersByTimeAsync(8000);
        expect(text('lora-conn-text')).toBe('Encendido');
        expect(input('lora-deveui').value).toBe('AC1F09FFFE0A1B2C');
        expect(text('lora-deveui-note')).toBe('');
    });

    it('a failed status read changes nothing', async () => {
        await show();
        statusAnswer = new Error('timed out');
        await vi.advanceTimersByTimeAsync(8000);
        expect(text('lora-conn-text')).toBe('Unido');
        expect(input('lora-appkey').disabled).toBe(false);
    });

    it('shows the kept state and DevEUI at the next visit', async () => {
        await show();
        unmount?.();
        bridgeState.answers.rtu_get_config = () => new Promise(() => undefined);
        statusAnswer = new Error('timed out');
        await show();
        expect(text('lora-conn-text')).toBe('Unido');
        expect(input('lora-deveui').value).toBe('AC1F09FFFE0A1B2C');
        expect(select('lora-band').value).toBe('6');
    });
});

describe('LoRa tab offline', () => {
    beforeEach(async () => {
        await session.close();
        session.openOffline();
    });

    it('has every control usable, shows "Sin datos" and saves into the configuration', async () => {
        await show();
        expect(text('lora-conn-text')).toBe('Sin datos');
        expect(input('lora-devaddr').disabled).toBe(false);
        expect(input('lora-deveui').placeholder).toBe('—');
        typeText('lora-devaddr', '26011F3A');
        setChecked('lora-subband-1', true);
        await save();
        expect(session.offlineDirty).toBe(true);
        expect(await session.getConfig('lora')).toMatchObject({
            devaddr: '26011F3A',
            mask: 1,
            band: 5,
        });
    });
});
