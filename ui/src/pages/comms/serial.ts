/**
 * Serial y Modbus tab: the two RS-485 expansion ports (module "serial"), the local Modbus
 * server and the Modbus gateway (module "modbus"), read and written as a pair.
 */
import { DeviceConstants as C } from '../../generated/deviceConstants';
import { asNumber, asObject } from '../../model/json';
import { session } from '../../session';
import { el } from '../../shell/dom';
import type { OptionEntry } from '../../shell/ui';
import {
    card,
    field,
    numberInput,
    readNumberField,
    selectInput,
    selectedNumber,
    type NumberBounds,
} from '../shared/controls';
import { CommsTab } from './pattern';

export const BAUD_OPTIONS: readonly OptionEntry[] = [
    [0, '2400'],
    [1, '4800'],
    [2, '9600'],
    [3, '14400'],
    [4, '19200'],
    [5, '38400'],
    [6, '57600'],
    [7, '115200'],
];
export const PARITY_OPTIONS: readonly OptionEntry[] = [
    [0, 'Sin Paridad'],
    [1, 'Paridad Par'],
    [2, 'Paridad Impar'],
];
export const GATEWAY_OPTIONS: readonly OptionEntry[] = [
    [0, 'Sin gateway'],
    [1, 'RS-485 Ext1'],
    [2, 'RS-485 Ext2'],
];
export const SLAVE_ID_BOUNDS: NumberBounds = { min: 1, max: 247 };
export const TCP_PORT_BOUNDS: NumberBounds = { min: 1, max: 65535 };

export interface SerialForm {
    baud: [number, number];
    parity: [number, number];
    slaveId: number;
    tcpPort: number;
    gateway: number;
}

/** A code the options offer, or the default for a missing or unknown one. */
function codeIn(options: readonly OptionEntry[], value: unknown, fallback: number): number {
    const n = asNumber(value);
    return n !== null && options.some(([v]) => v === n) ? n : fallback;
}

export function readSerialPair(serialRaw: unknown, modbusRaw: unknown): SerialForm {
    const serial = asObject(serialRaw);
    const modbus = asObject(modbusRaw);
    return {
        baud: [
            codeIn(BAUD_OPTIONS, serial.baud_rate_0, C.BAUD_RATE_9600),
            codeIn(BAUD_OPTIONS, serial.baud_rate_1, C.BAUD_RATE_9600),
        ],
        parity: [
            codeIn(PARITY_OPTIONS, serial.parity_0, C.PARITY_NONE),
            codeIn(PARITY_OPTIONS, serial.parity_1, C.PARITY_NONE),
        ],
        slaveId: asNumber(modbus.slave_id) ?? 1,
        tcpPort: asNumber(modbus.tcp_port) ?? 502,
        gateway: codeIn(GATEWAY_OPTIONS, modbus.gateway, C.MODBUS_GATEWAY_NONE),
    };
}

export function mount(container: HTMLElement): () => void {
    const tab = new CommsTab({ key: 'serial', statusId: 'serial-status' });

    const baud = [selectInput('baud0', BAUD_OPTIONS), selectInput('baud1', BAUD_OPTIONS)] as const;
    const parity = [
        selectInput('parity0', PARITY_OPTIONS),
        selectInput('parity1', PARITY_OPTIONS),
    ] as const;
    const slaveId = numberInput('modbus-slave-id', SLAVE_ID_BOUNDS);
    const tcpPort = numberInput('modbus-tcp-port', TCP_PORT_BOUNDS);
    const radios = GATEWAY_OPTIONS.map(([value, label]) => {
        const input = el('input', { id: `modbus-gateway-${String(value)}`, type: 'radio' });
        input.name = 'modbus-gateway';
        input.value = String(value);
        return {
            input,
            node: el(
                'label',
                { className: 'check', attrs: { for: input.id } },
                input,
                el('span', { text: label }),
            ),
        };
    });
    const gatewayGroup = el(
        'div',
        { id: 'modbus-gateway', className: 'radio-group', attrs: { role: 'radiogroup' } },
        ...radios.map((r) => r.node),
    );

    const fill = (form: SerialForm): void => {
        for (const i of [0, 1] as const) {
            baud[i].value = String(form.baud[i]);
            parity[i].value = String(form.parity[i]);
        }
        slaveId.value = String(form.slaveId);
        tcpPort.value = String(form.tcpPort);
        for (const r of radios) r.input.checked = r.input.value === String(form.gateway);
    };

    const readPair = async (): Promise<SerialForm> => {
        const [serial, modbus] = await Promise.all([
            session.getConfig('serial'),
            session.getConfig('modbus'),
        ]);
        return readSerialPair(serial, modbus);
    };

    const shown = (): SerialForm => ({
        baud: [selectedNumber(baud[0]), selectedNumber(baud[1])],
        parity: [selectedNumber(parity[0]), selectedNumber(parity[1])],
        slaveId: readNumberField(slaveId, 'Modbus Slave ID', SLAVE_ID_BOUNDS),
        tcpPort: readNumberField(tcpPort, 'Puerto Modbus TCP', TCP_PORT_BOUNDS),
        gateway: Number(radios.find((r) => r.input.checked)?.input.value ?? 0),
    });

    const content = [
        el(
            'div',
            { className: 'cards' },
            card(
                'RS-485 Extensión 1',
                field('baud0', 'Baudrate', baud[0]),
                field('parity0', 'Paridad', parity[0]),
            ),
            card(
                'RS-485 Extensión 2',
                field('baud1', 'Baudrate', baud[1]),
                field('parity1', 'Paridad', parity[1]),
            ),
            card(
                'Servidor Modbus local',
                field('modbus-slave-id', 'Modbus Slave ID (1 a 247)', slaveId),
                field('modbus-tcp-port', 'Puerto Modbus TCP (1 a 65535)', tcpPort),
            ),
            card('Gateway Modbus', gatewayGroup),
        ),
    ];

    if (tab.memory.module !== null) fill(tab.memory.module as SerialForm);

    return tab.start(container, content, {
        load: async () => {
            const form = await readPair();
            if (!tab.alive) return;
            tab.memory.module = form;
            fill(form);
        },
        save: async () => {
            const form = shown();
            await Promise.all([
                session.setConfig('serial', {
                    serial: {
                        baud_rate_0: form.baud[0],
                        parity_0: form.parity[0],
                        baud_rate_1: form.baud[1],
                        parity_1: form.parity[1],
                    },
                }),
                session.setConfig('modbus', {
                    modbus: {
                        slave_id: form.slaveId,
                        tcp_port: form.tcpPort,
                        gateway: form.gateway,
                    },
                }),
            ]);
            tab.memory.module = form;
            try {
                const read = await readPair();
                if (tab.alive) {
                    tab.memory.module = read;
                    fill(read);
                }
            } catch {
                // Written; the values typed stay on the page.
            }
            return 'Guardado';
        },
    });
}
