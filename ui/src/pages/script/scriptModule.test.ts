import { describe, expect, it } from 'vitest';
import { DeviceConstants as C } from '../../generated/deviceConstants';
import {
    codePercent,
    EMPTY_PROGRAM_ASM,
    erasedScriptFields,
    holdsProgram,
    readScriptModule,
} from './scriptModule';
import { busWord, chipsFromCompile, chipsFromDevice } from './slaveMap';

describe('the script module as read from the device', () => {
    it.each([
        [{}, 'unknown', 0],
        [{ run: 0, asm: 'UQ==' }, 'stopped', 1],
        [{ run: '1', asm: 'UQAB' }, 'running', 3],
        [{ run: 2, asm: 'not base64!' }, 'running', 0],
        [{ run: 1, asm: 'UQ' }, 'running', 0],
    ])('%j', (raw, run, bytes) => {
        const module = readScriptModule(raw);
        expect(module.run).toBe(run);
        expect(module.programBytes).toBe(bytes);
    });

    it('a single-byte program (the empty one) is no program', () => {
        expect(holdsProgram(readScriptModule({ asm: EMPTY_PROGRAM_ASM }))).toBe(false);
        expect(holdsProgram(readScriptModule({ asm: 'UQAB' }))).toBe(true);
        expect(atob(EMPTY_PROGRAM_ASM).charCodeAt(0)).toBe(C.ASM_END);
    });

    it('erasing writes run 0 with the empty program and empty tables', () => {
        expect(erasedScriptFields()).toEqual({
            run: 0,
            asm: EMPTY_PROGRAM_ASM,
            code: '',
            slaves: [],
            queries: [],
            named: [],
            calendar: [],
        });
    });

    it('Código of 4000 packed bytes is 50', () => {
        expect(codePercent(4000)).toBe(50);
        expect(codePercent(0)).toBe(0);
    });
});

describe('slave map', () => {
    it('type words, free slots and classes', () => {
        expect(busWord(C.IFACE_NONE)).toBe('');
        expect(busWord(C.IFACE_MODEM)).toBe('TCP/IP');
        expect(busWord(C.IFACE_RS485_TARKO_EXT1)).toBe('RS485');
        expect(busWord(C.IFACE_SDI_EXT0)).toBe('SDI-12');
        expect(busWord(C.IFACE_LORA)).toBe(`Iface ${String(C.IFACE_LORA)}`);
        const device = chipsFromDevice([null, { iface: C.IFACE_BLUETOOTH, error: true }]);
        expect(device).toHaveLength(32);
        expect(device.slice(0, 3)).toEqual([
            { text: 'libre', kind: 'off' },
            { text: 'BLE', kind: 'err' },
            { text: 'libre', kind: 'off' },
        ]);
        expect(chipsFromCompile([{ iface: C.IFACE_RS485_EXT0 }])[0]).toEqual({
            text: 'RS485',
            kind: 'warn',
        });
    });
});
