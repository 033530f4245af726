import { describe, expect, it } from 'vitest';
import type { ModemInfo, StationInfo } from '../../model/records';
import {
    lanView,
    ledView,
    signalText,
    syncIndicator,
    timeZoneText,
    wanView,
    type LanMemory,
    type LoraMemory,
} from './display';

const station = (status: number, extra: Partial<StationInfo> = {}): StationInfo => ({
    status,
    ip: 0x0a00a8c0,
    mac: 'AA:BB',
    signal: -50,
    ...extra,
});

const modem = (info: Partial<ModemInfo>): ModemInfo => ({
    moduleType: null,
    status: null,
    imei: null,
    imsi: null,
    signal: null,
    ip: null,
    deveui: null,
    devaddr: null,
    snr: null,
    rssi: null,
    ...info,
});

describe('LAN', () => {
    it('shows a disconnected reading only from the second one in a row', () => {
        const memory: LanMemory = { last: null, disconnectedCount: 0 };
        const first = lanView(memory, station(3));
        expect(first).toEqual({
            state: 'connected',
            stateText: 'LAN conectado',
            detail: 'WiFi conectado',
            ip: '192.168.0.10',
            mac: 'AA:BB',
            signal: '-50 dBm (buena señal)',
        });
        expect(lanView(memory, station(1, { ip: 0, mac: '' })).stateText).toBe('LAN conectado');
        const second = lanView(memory, station(1, { ip: 0, mac: '' }));
        expect(second).toMatchObject({
            state: 'disconnected',
            stateText: 'LAN desconectado',
            detail: 'Desconectado',
            ip: '—',
            mac: '—',
            signal: null,
        });
        // A connected reading starts the count again.
        lanView(memory, station(5));
        expect(lanView(memory, station(4)).detail).toBe('Ethernet conectado');
    });

    it('shows a first disconnected reading when nothing connected was seen', () => {
        const memory: LanMemory = { last: null, disconnectedCount: 0 };
        expect(lanView(memory, station(0)).stateText).toBe('LAN desconectado');
        expect(lanView(memory, null)).toMatchObject({
            stateText: 'LAN desconectado',
            detail: 'Apagado',
            ip: '—',
        });
        expect(lanView(memory, station(42)).detail).toBe('Estado 42');
    });

    it('shows "connecting" with its label and no signal row', () => {
        const memory: LanMemory = { last: null, disconnectedCount: 0 };
        expect(lanView(memory, station(2))).toMatchObject({
            state: 'connecting',
            stateText: 'LAN conectando',
            detail: 'Conectando',
            signal: null,
        });
    });
});

describe('WAN', () => {
    const fresh = (): LoraMemory => ({ status: null, deveui: null, devaddr: null });

    it('goes by the tracked module type while the device reports "detecting"', () => {
        const view = wanView(
            fresh(),
            2,
            modem({
                moduleType: 8,
                status: 6,
                signal: -80,
                ip: '10.0.0.7',
                imei: '86',
                imsi: '72',
            }),
        );
        expect(view).toEqual({
            state: 'connected',
            stateText: 'WAN conectado',
            detail: 'EG91 · Conectado',
            module: 'EG91',
            imei: '86',
            imsi: '72',
            second: { label: 'Señal', value: '-80 dBm (señal débil)' },
            third: { label: 'IP celular', value: '10.0.0.7' },
            fourth: null,
        });
    });

    it.each([
        [
            null,
            modem({ moduleType: 8, status: 3 }),
            'connecting',
            'WAN conectando',
            'Módem · Registrando',
            'Módem (detectando modelo)',
        ],
        [
            null,
            modem({ moduleType: 0 }),
            'connecting',
            'WAN conectando',
            'BG96 · Reconectando…',
            'BG96',
        ],
        [
            null,
            modem({ moduleType: 1, status: -3, signal: -60, ip: '1.2.3.4' }),
            'disconnected',
            'WAN desconectado',
            'BG95-M3 · Sin SIM',
            'BG95-M3',
        ],
        [7, null, 'disconnected', 'Sin módulo WAN', '—', 'Sin módulo WAN'],
        [null, null, null, '—', '—', 'Desconocido'],
        [null, modem({ moduleType: 65535 }), null, '—', '—', 'Desconocido'],
        [null, modem({ moduleType: 12 }), null, '—', '—', 'Código 12'],
    ])('tracked %s, reading %j', (tracked, reading, state, stateText, detail, module) => {
        const view = wanView(fresh(), tracked, reading);
        expect(view).toMatchObject({ state, stateText, detail, module });
        if (state !== 'connected') {
            expect([view.second, view.third, view.fourth]).toEqual([null, null, null]);
        }
    });

    it('keeps the last LoRa status and DevEUI when a reading lacks them', () => {
        const lora = fresh();
        const joined = wanView(
            lora,
            4,
            modem({ moduleType: 4, status: 4, deveui: 'EUI1', devaddr: 'ADDR', snr: 7, rssi: -90 }),
        );
        expect(joined).toMatchObject({
            state: 'connected',
            stateText: 'WAN conectado',
            detail: 'LoRa · Unido',
            module: 'LoRa (RAK3172)',
            second: { label: 'DevEUI', value: 'EUI1' },
            third: { label: 'DevAddr', value: 'ADDR' },
            fourth: { label: 'SNR / RSSI', value: '7 dB / -90 dBm' },
        });
        const gap = wanView(lora, 4, modem({ moduleType: 4 }));
        expect(gap).toMatchObject({
            detail: 'LoRa · Unido',
            second: { value: 'EUI1' },
            third: { value: 'ADDR' },
            fourth: null,
        });
        // Even without any WAN information, the remembered LoRa state stays on screen.
        expect(wanView(lora, -1, null)).toMatchObject({
            detail: 'LoRa · Unido',
            module: 'Desconocido',
        });
        // A cellular module forgets it.
        wanView(lora, null, modem({ moduleType: 2, status: 6 }));
        expect(lora).toEqual(fresh());
    });

    it('reads a LoRa radio without any status yet as "detecting"', () => {
        expect(wanView(fresh(), null, modem({ moduleType: 9 }))).toMatchObject({
            state: 'connecting',
            stateText: 'WAN conectando',
            detail: 'LoRa · Detectando…',
            second: { label: 'DevEUI', value: '—' },
            third: null,
        });
        expect(wanView(fresh(), 4, modem({ moduleType: 4, status: 5 }))).toMatchObject({
            state: 'disconnected',
            detail: 'LoRa · Timeout al intentar hacer join',
        });
    });
});

describe('small indicators', () => {
    it.each([
        [2, 'Sincronizado manual', 'connected'],
        [1, 'Sincronizado con NTP', 'connected'],
        [0, 'Sin sincronización horaria', 'disconnected'],
    ])('sync source %i', (source, text, state) => {
        expect(syncIndicator(source)).toEqual({ text, state });
    });

    it('writes time zones with a sign', () => {
        expect(timeZoneText(-3)).toBe('Huso horario: GMT -3');
        expect(timeZoneText(0)).toBe('Huso horario: GMT +0');
        expect(timeZoneText(5.5)).toBe('Huso horario: GMT +5.5');
    });

    it('grades signals', () => {
        expect([-60, -61, -75, -76].map(signalText)).toEqual([
            '-60 dBm (buena señal)',
            '-61 dBm (señal regular)',
            '-75 dBm (señal regular)',
            '-76 dBm (señal débil)',
        ]);
    });

    it('animates LED dots by state', () => {
        expect(ledView(0, 2)).toEqual({
            stateText: 'Apagado',
            driverText: 'WiFi/Ethernet',
            lit: false,
            animation: null,
        });
        expect(ledView(1, 9)).toEqual({
            stateText: 'Encendido',
            driverText: 'Modo 9',
            lit: true,
            animation: null,
        });
        expect(ledView(5, 0).animation).toBe('double-blip');
        expect(ledView(8, 0)).toMatchObject({ stateText: 'Estado 8', lit: true, animation: null });
    });
});
