// The import review's field list on configurations the real simulator gave
// (tests/answer-fixtures/review.json): every module read as the export reads it, before and
// after one whole-configuration write.
import { describe, expect, it } from 'vitest';
import type { JsonObject } from '../model/json';
import { CommandLimiter } from '../session/limiter';
import { DeviceSession } from '../session/session';
import { answeringInvoker } from '../session/testing/fakeInvoker';
import { recordedAnswer } from '../testing/recordedAnswers';
import {
    FILE_MODULES,
    SECRET_CHANGED,
    compareConfigurations,
    onlyModules,
    type ModuleComparison,
} from './compare';
import { readWholeConfiguration } from './wholeConfig';

const quiet = { debug: () => undefined, error: () => undefined };

/** The whole configuration as the export builds it from the recorded module reads. */
async function recordedConfiguration(prefix: 'before' | 'after'): Promise<JsonObject> {
    const invoke = answeringInvoker({
        rtu_auth: 'tok',
        rtu_get_config: (args: Record<string, unknown>) =>
            recordedAnswer('review', `${prefix}_${String(args.module)}`),
    });
    const session = new DeviceSession({ invoke, limiter: new CommandLimiter(invoke, quiet) });
    await session.openTcp('10.0.0.4', 'pw');
    return readWholeConfiguration(session, () => undefined);
}

function rows(modules: readonly ModuleComparison[]): string[] {
    return modules.flatMap((m) =>
        m.changes.map((c) => `${m.key} ${c.path}: ${c.current} → ${c.incoming}`),
    );
}

describe('the review of a recorded device configuration', () => {
    it('lists exactly the changed fields, module by module in the file order', async () => {
        const before = await recordedConfiguration('before');
        const after = await recordedConfiguration('after');
        const modules = compareConfigurations(before, after);
        expect(modules.map((m) => m.key)).toEqual(FILE_MODULES.map(([key]) => key));
        expect(Object.fromEntries(modules.map((m) => [m.key, m.state]))).toEqual({
            wifi_ap: 'same',
            wifi_sta: 'changed',
            lora: 'same',
            modem: 'same',
            mqtt: 'changed',
            ntp: 'same',
            serial: 'same',
            modbus: 'same',
            sms: 'changed',
            bluetooth: 'same',
            io: 'changed',
            script: 'changed',
            info: 'same',
        });
        expect(rows(modules)).toEqual([
            `wifi_sta password: •••• → ${SECRET_CHANGED}`,
            'wifi_sta ssid: "" → "planta-norte"',
            `mqtt password: •••• → ${SECRET_CHANGED}`,
            `mqtt certificate: (no está) → "-----BEGIN CERTIFICATE--…" (348 caracteres)`,
            'sms messages[0]: (no está) → "Alarma de nivel"',
            'sms phones[0]: (no está) → "+5491100000001"',
            'sms phones[1]: (no está) → "+5491100000002"',
            'io green_led: 0 → 1',
            'script asm: "" → base64 AAECAwQFBgcICQoL… (40 bytes)',
            'script named[0]: (no está) → "AAECAwQFBgcICQoLDA0ODw=="',
            'script run: 0 → 1',
        ]);
    });

    it('never shows a password, a key or a PIN in clear, either way', async () => {
        const before = await recordedConfiguration('before');
        const after = await recordedConfiguration('after');
        const text = JSON.stringify([
            compareConfigurations(before, after),
            compareConfigurations(after, before),
        ]);
        expect(text).not.toContain('clave-nueva-1');
        expect(text).not.toContain('broker-2');
        const withSecrets = structuredClone(after);
        Object.assign(withSecrets.lora as JsonObject, {
            appkey: '00112233445566778899aabbccddeeff',
        });
        Object.assign(withSecrets.bluetooth as JsonObject, { pin: 987654 });
        const shown = JSON.stringify(compareConfigurations(before, withSecrets));
        expect(shown).not.toContain('00112233445566778899aabbccddeeff');
        expect(shown).not.toContain('987654');
        expect(shown).not.toContain('1234'); // the device's own Bluetooth PIN
    });

    it('finds nothing between a configuration and itself, whatever the key order', async () => {
        const before = await recordedConfiguration('before');
        const reordered = Object.fromEntries(
            Object.entries(structuredClone(before))
                .reverse()
                .map(([k, v]) => [
                    k,
                    typeof v === 'object' && v !== null && !Array.isArray(v)
                        ? Object.fromEntries(Object.entries(v).reverse())
                        : v,
                ]),
        );
        const modules = compareConfigurations(before, reordered);
        expect(modules.every((m) => m.state === 'same')).toBe(true);
        expect(rows(modules)).toEqual([]);
    });

    it('marks the modules a file lacks as not included, and keeps only the ticked ones', async () => {
        const before = await recordedConfiguration('before');
        const after = await recordedConfiguration('after');
        const file = onlyModules(after, new Set(['wifi_sta', 'io']));
        expect(Object.keys(file)).toEqual(['wifi_sta', 'io']);
        const modules = compareConfigurations(before, file);
        expect(modules.filter((m) => m.state === 'missing').map((m) => m.key)).toEqual(
            FILE_MODULES.map(([key]) => key).filter((k) => k !== 'wifi_sta' && k !== 'io'),
        );
        expect(rows(modules)).toHaveLength(3);
    });
});

describe('the review of nested values', () => {
    it('walks the device\'s own nested "wifi" answer by path', () => {
        const before = { wifi: recordedAnswer('review', 'before_wifi') };
        const after = { wifi: recordedAnswer('review', 'after_wifi') };
        const [module] = compareConfigurations(before, after);
        expect([module?.key, module?.state]).toEqual(['wifi', 'changed']);
        expect(module?.changes.map((c) => `${c.path}: ${c.current} → ${c.incoming}`)).toEqual([
            `wifi_sta.password: •••• → ${SECRET_CHANGED}`,
            'wifi_sta.ssid: "" → "planta-norte"',
        ]);
    });

    it('walks objects inside objects and arrays by path, masking secrets inside them', () => {
        const current = {
            extra: { link: { host: 'a', password: 'uno' }, list: [{ id: 1 }, { id: 2 }] },
        };
        const incoming = {
            extra: { link: { host: 'b', password: 'dos' }, list: [{ id: 1 }, { id: 3 }, 'x'] },
        };
        const [module] = compareConfigurations(current, incoming);
        expect(module?.label).toBe('extra');
        expect(module?.changes.map((c) => `${c.path}: ${c.current} → ${c.incoming}`)).toEqual([
            'link.host: "a" → "b"',
            `link.password: •••• → ${SECRET_CHANGED}`,
            'list[1].id: 2 → 3',
            'list[2]: (no está) → "x"',
        ]);
        const replaced = compareConfigurations(
            { extra: { link: 5 } },
            { extra: { link: { host: 'h', password: 'secreto-largo' } } },
        );
        expect(replaced[0]?.changes[0]?.incoming).toBe('{"host":"h","password":"••••"}');
    });
});
