import { EditorState } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { describe, expect, it } from 'vitest';
import { bracketMarks, insideBlockComment } from './brackets';
import { callOptions, declaredOptions, enclosingCall, optionsAt } from './completion';
import { continueLineComment, errorMarksOf, ErrorNavigator } from './editor';
import { countText, findMatches, firstFrom } from './findText';
import { breakAfterOpenBraces } from './tidy';

const labels = (text: string): string[] | undefined =>
    callOptions(text, text.length)?.map((o) => o.label);

describe('completion inside calls', () => {
    it.each([
        [
            'query( inside a ble slave offers only efento',
            'slave(ble, AABBCCDDEEFF, 60) { float t = query(',
            ['efento'],
        ],
        [
            'a tarko slave offers fuellevel',
            'slave(tarko_rs485_ext1, 1, 60) {\n uint f = query(',
            ['fuellevel'],
        ],
        ['an sdi12 slave offers sdi12', 'slave(sdi12_ext2, "0", 60) { float x = query(', ['sdi12']],
        [
            'a modbus slave offers the four register kinds',
            'slave(modbus_rs485_ext1, 1, 10, little_endian) { int a = query(',
            ['coils', 'holding_registers', 'inputs', 'input_registers'],
        ],
        [
            'no enclosing slave offers all seven',
            'int a = query(',
            [
                'coils',
                'inputs',
                'input_registers',
                'holding_registers',
                'efento',
                'sdi12',
                'fuellevel',
            ],
        ],
        [
            'a closed block before the slave does not count',
            'slave(ble, AA, 60) { } float t = query(',
            [
                'coils',
                'inputs',
                'input_registers',
                'holding_registers',
                'efento',
                'sdi12',
                'fuellevel',
            ],
        ],
        [
            'the sixth argument of a tcp slave offers byte orders',
            'slave(modbus_tcp_lan, 10.0.0.5, 502, 1, 30, b',
            ['little_endian', 'big_endian'],
        ],
        [
            'the fourth argument of an rs485 slave offers byte orders',
            'slave(modbus_rs485_ext2, 1, 30, ',
            ['little_endian', 'big_endian'],
        ],
        [
            'the fourth argument of a tcp slave offers nothing',
            'slave(modbus_tcp_lan, 10.0.0.5, 502, ',
            [],
        ],
        [
            'argument 2 of holding_registers offers r and w',
            'int a = query(holding_registers, 10, ',
            ['r', 'w'],
        ],
        ['argument 2 of inputs offers nothing', 'int a = query(inputs, 10, ', []],
        [
            'argument 1 of efento offers the measures',
            'float a = query(efento, ',
            ['temperature', 'humidity', 'pressure', 'iaq', 'onoff'],
        ],
    ])('%s', (_what, text, expected) => {
        expect(labels(text)).toEqual(expected);
    });

    it('the interface words come first in a slave call', () => {
        expect(labels('slave(')).toContain('modbus_tcp_modem');
        expect(labels('slave(')).toHaveLength(9);
    });

    it('outside slave and query the general list is used', () => {
        expect(callOptions('delay(', 6)).toBeNull();
        expect(callOptions('x = 1; y', 8)).toBeNull();
        const all = optionsAt('telemetry float temp;\nconst LIMIT = -2.5;\nx', 40).map(
            (o) => o.label,
        );
        expect(all).toEqual(
            expect.arrayContaining([
                'delay',
                'if',
                'ulong',
                'LED_ON',
                'unix_ts_utc',
                'temp',
                'LIMIT',
            ]),
        );
    });

    it('finds the enclosing call past nested calls, and not past ";"', () => {
        expect(enclosingCall('pow(abs(x), ', 12)).toMatchObject({ name: 'pow', argIndex: 1 });
        expect(enclosingCall('f(a); b', 7)).toBeNull();
    });

    it('declared variables and constants, each once, comments ignored', () => {
        const text = [
            'static telemetry float level[4];',
            'shared ulong since;',
            'int m[2, 3];',
            '// int hidden;',
            '/* uint gone; */',
            'int m;',
            'const LIMIT = 12;',
        ].join('\n');
        expect(declaredOptions(text).map((o) => [o.label, o.detail])).toEqual([
            ['level', 'telemetry float'],
            ['since', 'shared ulong'],
            ['m', 'int'],
            ['LIMIT', 'const = 12'],
        ]);
    });
});

describe('bracket depth', () => {
    const classes = (text: string): string =>
        bracketMarks(text)
            .map((m) => `${text[m.from] ?? ''}${m.depth === null ? '!' : String(m.depth)}`)
            .join(' ');

    it('pairs by depth, wrapping after three levels', () => {
        expect(classes('{([{}])}')).toBe('{0 (1 [2 {0 }0 ]2 )1 }0');
    });

    it('skips comments and strings', () => {
        expect(classes('a(/* ( */ "(\\"(" // (\n)')).toBe('(0 )0');
    });

    it('an extra ")" is unmatched and the brackets after it still pair', () => {
        expect(classes('f(x)) { g(y); }')).toBe('(0 )0 )! {0 (1 )1 }0');
    });

    it('openers never closed are unmatched', () => {
        expect(classes('{ (')).toBe('{! (!');
    });
});

describe('Enter in comments', () => {
    const press = (doc: string, at: number): string => {
        const view = new EditorView({
            state: EditorState.create({ doc, selection: { anchor: at } }),
        });
        const handled = continueLineComment(view);
        const text = view.state.doc.toString();
        view.destroy();
        return handled ? text : '(normal)';
    };

    it('continues a line comment with its indentation', () => {
        expect(press('    // note', 11)).toBe('    // note\n    // ');
    });

    it('behaves normally in a block comment or outside comments', () => {
        const block = '/* a\n// b';
        expect(insideBlockComment(block, block.length)).toBe(true);
        expect(press(block, block.length)).toBe('(normal)');
        expect(press('x = 1; // c', 5)).toBe('(normal)');
    });
});

describe('Tidy', () => {
    it.each([
        ['if (a) { b = 1; }', 'if (a) {\n b = 1; }'],
        ['task { }', 'task { }'],
        ['task {\n}', 'task {\n}'],
        ['x { // c\n}', 'x {\n // c\n}'],
        ['s = "{ a"; /* { b */', 's = "{ a"; /* { b */'],
    ])('%j', (text, expected) => {
        expect(breakAfterOpenBraces(text)).toBe(expected);
    });
});

describe('error marks and navigator', () => {
    it('errors on lines 3 and 7 (two on 3) give 0/2, then 1/2 on line 3, wrapping', () => {
        const marks = errorMarksOf(
            [
                { line: 7, message: 'b' },
                { line: 3, message: 'a' },
                { line: 3, message: 'c' },
                { line: 99, message: 'outside' },
                { line: -1, message: 'whole program' },
            ],
            10,
        );
        expect([...marks.entries()]).toEqual([
            [7, ['b']],
            [3, ['a', 'c']],
        ]);
        const nav = new ErrorNavigator();
        nav.reset(marks.keys());
        expect(nav.text).toBe('0/2');
        expect(nav.next()).toBe(3);
        expect(nav.text).toBe('1/2');
        expect(nav.next()).toBe(7);
        expect(nav.next()).toBe(3);
        expect(nav.previous()).toBe(7);
        expect(nav.text).toBe('2/2');
    });
});

describe('find', () => {
    it('is case-insensitive unless asked, and starts at the cursor', () => {
        const text = 'Temp temp TEMP';
        expect(findMatches(text, 'temp', false)).toHaveLength(3);
        expect(findMatches(text, 'temp', true)).toEqual([{ from: 5, to: 9 }]);
        const all = findMatches(text, 'temp', false);
        expect(firstFrom(all, 6)).toBe(2);
        expect(firstFrom(all, 13)).toBe(0);
        expect(countText('temp', 1, 3)).toBe('2/3');
        expect(countText('x', -1, 0)).toBe('Sin resultados');
        expect(countText('', -1, 0)).toBe('');
        expect(findMatches('a'.repeat(6000), 'a', false)).toHaveLength(5000);
    });
});
