import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { session } from '../../session';
import { bridgeState, resetBridge } from '../../shell/testing/fakeBridge';
import { endPageTest } from '../../testing/pageTest';
import { mount, sizeText } from './index';

vi.mock(
    '../../bridge',
    async () => (await import('../../shell/testing/fakeBridge')).fakeBridgeModule,
);

const POINTS = [
    {
        id: '20270103T235005123Z-00000b',
        reason: 'firmware',
        created: '2027-01-03T23:50:05.123Z',
        firmware: 5000,
        size: 2662,
    },
    {
        id: '20270102T101010000Z-00000a',
        reason: 'manual',
        created: '2027-01-02T10:10:10.000Z',
        firmware: null,
        size: 900,
    },
];

let unmount: (() => void) | null = null;

function rowTexts(): string[][] {
    return [...document.querySelectorAll('#restore-rows tr[data-id]')].map((tr) =>
        [...tr.querySelectorAll('td')].slice(1, 4).map((td) => td.textContent),
    );
}

describe('Puntos de restauración', () => {
    beforeEach(async () => {
        resetBridge();
        bridgeState.answers = { rtu_auth: 'tok', restore_point_list: POINTS };
        await session.openTcp('10.0.0.5', 'pw');
    });
    afterEach(async () => {
        await endPageTest(unmount);
        unmount = null;
    });

    it("lists the device's points as the core orders them, with reason, firmware and size", async () => {
        const container = document.createElement('div');
        document.body.append(container);
        unmount = mount(container);
        await vi.waitFor(() => {
            expect(rowTexts()).toHaveLength(2);
        });
        expect(bridgeState.calls.at(-1)).toEqual({
            command: 'restore_point_list',
            args: { identity: 'tcp:10.0.0.5' },
        });
        expect(rowTexts()).toEqual([
            ['antes de actualizar firmware', 'v5.0.00', '2,6 KB'],
            ['manual', '—', '900 B'],
        ]);
        expect(
            [...document.querySelectorAll('#restore-rows tr')].map(
                (tr) => (tr as HTMLElement).dataset.id,
            ),
        ).toEqual(POINTS.map((p) => p.id));
    });

    it('deletes a point only after the confirmation, then lists again', async () => {
        const container = document.createElement('div');
        document.body.append(container);
        unmount = mount(container);
        await vi.waitFor(() => {
            expect(rowTexts()).toHaveLength(2);
        });
        bridgeState.answers.restore_point_delete = null;
        const id = POINTS[1]?.id ?? '';
        document
            .querySelector<HTMLButtonElement>(`tr[data-id="${id}"] [data-action="delete"]`)
            ?.click();
        await vi.waitFor(() => {
            expect(document.querySelector('.modal')?.textContent).toContain(
                '¿Eliminar el punto de restauración del',
            );
        });
        expect(bridgeState.calls.map((c) => c.command)).not.toContain('restore_point_delete');
        const confirm = [...document.querySelectorAll<HTMLButtonElement>('.modal button')].find(
            (b) => b.textContent === 'Eliminar',
        );
        bridgeState.answers.restore_point_list = POINTS.slice(0, 1);
        confirm?.click();
        await vi.waitFor(() => {
            expect(rowTexts()).toHaveLength(1);
        });
        expect(bridgeState.calls.find((c) => c.command === 'restore_point_delete')?.args).toEqual({
            identity: 'tcp:10.0.0.5',
            id,
        });
    });

    it('offline, says the points need a connected device and asks the core nothing', () => {
        session.openOffline();
        bridgeState.calls = [];
        const container = document.createElement('div');
        unmount = mount(container);
        expect(container.textContent).toContain('solo está disponible en modos conectados');
        expect(bridgeState.calls).toEqual([]);
    });

    it('writes sizes in bytes and kilobytes', () => {
        expect([sizeText(0), sizeText(1023), sizeText(1024), sizeText(40960)]).toEqual([
            '0 B',
            '1023 B',
            '1,0 KB',
            '40,0 KB',
        ]);
    });
});
