import { describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { logCsv } from '../shared/logCsv';
import { FORMAT_MESSAGE, rawParameter, readCloneFile, readCloneFileInSteps } from './cloneFile';

const HEADER = 'N;Variable;Valor;Fecha y hora;VarType;UnixTime';

function read(...lines: string[]): ReturnType<typeof readCloneFile> {
    return readCloneFile(lines.join('\n'));
}

function message(text: string): string {
    const r = readCloneFile(text);
    if (r.ok) throw new Error('expected a refusal');
    return r.message;
}

describe('value conversion to the raw parameter', () => {
    it.each([
        [0x00, '-1', 65535],
        [0x00, '-32768', 32768],
        [0x00, '2.9', 2],
        [0x00, '-2.9', 65534],
        [0x10, '65535', 65535],
        [0x20, '-1', 4294967295],
        [0x20, '123456', 123456],
        [0x30, '4294967295', 4294967295],
        [0x40, '1.5', 1069547520],
        [0x41, '20.5', 1101266944],
        [0x40, '0.1', 1036831949],
        [0x81, '7', 7], // bit 7 is not part of the form
    ])('VarType 0x%s value %s → %i', (varType, value, raw) => {
        expect(rawParameter(varType, value)).toBe(raw);
    });

    it.each([
        [0x50, '1', 'VarType desconocido: 80'],
        [0x70, '1', 'VarType desconocido: 112'],
        [0x00, 'abc', 'Valor no numérico: "abc"'],
        [0x00, '', 'Valor no numérico: ""'],
        [0x40, 'Infinity', 'Valor no numérico: "Infinity"'],
        [
            0x00,
            '40000',
            'el valor "40000" está fuera del rango de un entero de 16 bits (-32768 … 32767).',
        ],
        [
            0x10,
            '-1',
            'el valor "-1" está fuera del rango de un entero sin signo de 16 bits (0 … 65535).',
        ],
        [0x30, '4294967296', 'fuera del rango de un entero sin signo de 32 bits'],
        [0x40, '1e39', 'fuera del rango de un float de 32 bits'],
    ])('VarType %i value %j fails: %s', (varType, value, text) => {
        expect(() => rawParameter(varType, value)).toThrow(text);
    });
});

describe('reading a clone file', () => {
    it('reads a good file into records in file order', () => {
        const r = read(HEADER, '1;temp;20.5;x;65;1700000000', '2;nivel;-1;y;0;1700000060');
        expect(r).toEqual({
            ok: true,
            records: [
                { name: 'temp', var_type: 65, parameter: 1101266944, time: 1700000000 },
                { name: 'nivel', var_type: 0, parameter: 65535, time: 1700000060 },
            ],
        });
    });

    it('reads CR LF ends, a BOM, trailing blanks on the header and blank lines, keeping row numbers', () => {
        const text = `\uFEFF${HEADER}  \r\n\r\n1;a;1;x;16;1\r\n   \r\n2;b;zz;x;16;2\r\n`;
        expect(message(text)).toBe('Valor no numérico: "zz"');
        const good = `\uFEFF${HEADER}  \r\n\r\n1;a;1;x;16;1\r\n   \r\n2;b;2;x;16;2\r\n`;
        const r = readCloneFile(good);
        expect(r.ok && r.records.map((x) => x.name)).toEqual(['a', 'b']);
        // Row 3 among the non-blank lines, not line 5 of the file.
        expect(message(`${HEADER}\n\n1;a;1;x;16;1\n\n2;b;2;x\n`)).toBe(
            'Fila 3: formato inválido (se esperaban 6 columnas).',
        );
    });

    it.each([
        ['an empty file', '', 'El archivo está vacío.'],
        ['only blank lines', '\n  \r\n\t\n', 'El archivo está vacío.'],
        [
            'a header with a missing column',
            'N;Variable;Valor;Fecha y hora;VarType\n1;a;1;x;16',
            FORMAT_MESSAGE,
        ],
        [
            'a header with blanks inside',
            'N; Variable;Valor;Fecha y hora;VarType;UnixTime\n1;a;1;x;16;1',
            FORMAT_MESSAGE,
        ],
        ['a header alone', HEADER, 'El archivo no tiene registros.'],
        [
            'seven columns',
            `${HEADER}\n1;a;1;x;16;1;9`,
            'Fila 2: formato inválido (se esperaban 6 columnas).',
        ],
        [
            'a ";" inside a value',
            `${HEADER}\n1;a;1;5;x;16;1`,
            'Fila 2: formato inválido (se esperaban 6 columnas).',
        ],
        [
            'a VarType that is not a number',
            `${HEADER}\n1;a;1;x;f;1`,
            'Fila 2: VarType o UnixTime inválido.',
        ],
        ['an empty UnixTime', `${HEADER}\n1;a;1;x;16;`, 'Fila 2: VarType o UnixTime inválido.'],
        ['VarType 0x50', `${HEADER}\n1;a;1;x;80;1`, 'VarType desconocido: 80'],
        [
            'a value out of range',
            `${HEADER}\n1;a;70000;x;16;1`,
            'Fila 2: el valor "70000" está fuera del rango',
        ],
        ['a binary file', '\u0000\u0001PK\u0003\u0004\uFFFD\uFFFD\n\u0000;;', FORMAT_MESSAGE],
    ])('%s', (_what, text, expected) => {
        expect(message(text)).toContain(expected);
    });

    it('collects invalid names (18 characters in row 5, empty in row 9) and reports them together', () => {
        const lines = [HEADER];
        for (let row = 2; row <= 10; row++) {
            const name = row === 5 ? 'x'.repeat(18) : row === 9 ? '' : `v${String(row)}`;
            lines.push(`${String(row - 1)};${name};1;x;16;1`);
        }
        expect(message(lines.join('\n'))).toBe(
            '2 fila(s) con nombre de variable inválido (máximo 17 caracteres):\n' +
                `fila 5: "${'x'.repeat(18)}" (18 caracteres)\n` +
                'fila 9: "" (0 caracteres)',
        );
    });

    it('shows the first ten invalid names and counts the rest', () => {
        const lines = [HEADER];
        for (let i = 0; i < 13; i++) lines.push(`${String(i + 1)};${'n'.repeat(20)};1;x;16;1`);
        const text = message(lines.join('\n'));
        expect(text.split('\n')).toHaveLength(12);
        expect(text.startsWith('13 fila(s)')).toBe(true);
        expect(text.endsWith('\n… y 3 más.')).toBe(true);
    });

    it('a 17-character name passes', () => {
        const r = read(HEADER, `1;${'a'.repeat(17)};1;x;16;1`);
        expect(r.ok).toBe(true);
    });

    it('reads 100 000 lines and stops at a bad last one', () => {
        const lines = [HEADER];
        for (let i = 0; i < 100000; i++)
            lines.push(`${String(i + 1)};v;${String(i % 100)};x;16;${String(i)}`);
        const r = readCloneFile(lines.join('\n'));
        expect(r.ok && r.records.length).toBe(100000);
        lines.push('x;y');
        expect(message(lines.join('\n'))).toBe(
            'Fila 100002: formato inválido (se esperaban 6 columnas).',
        );
    });

    it('reads back every name the Log page writes, quoted or not', () => {
        const names = [
            'a;b',
            'say "hi"',
            '"',
            ';;',
            'línea\nnueva',
            'cr\r\nlf',
            'solo\rcr',
            'ñandú°€',
            '"a";"b"',
            'plain',
        ];
        const entries = names.map((name, index) => ({
            index,
            name,
            value: String(index),
            time: 'd',
            varType: 0x10,
            unixTime: 100 + index,
        }));
        expect(readCloneFile(logCsv(entries).text)).toEqual({
            ok: true,
            records: names.map((name, i) => ({ name, var_type: 16, parameter: i, time: 100 + i })),
        });
    });

    it.each([
        ['CR LF line ends and a byte-order mark', `\uFEFF${HEADER}\r\n1;"a;b";3;x;16;5\r\n`],
        [
            'every text quoted',
            '"N";"Variable";"Valor";"Fecha y hora";"VarType";"UnixTime"\n"1";"a;b";"3";"x";"16";"5"',
        ],
        ['blank lines between', `${HEADER}\n\n1;"a;b";3;x;16;5\n\n`],
    ])('reads a file with %s', (_, text) => {
        expect(readCloneFile(text)).toEqual({
            ok: true,
            records: [{ name: 'a;b', var_type: 16, parameter: 3, time: 5 }],
        });
    });

    it.each([
        [
            'a quote left open',
            `${HEADER}\n1;"a;b;3;x;16;5`,
            'Fila 2: formato inválido (comillas sin cerrar).',
        ],
        [
            'text after the closing quote',
            `${HEADER}\n1;"a"b;3;x;16;5`,
            'Fila 2: formato inválido (texto después de las comillas).',
        ],
        [
            'a quoted field too many',
            `${HEADER}\n1;"a;b";c;3;x;16;5`,
            'Fila 2: formato inválido (se esperaban 6 columnas).',
        ],
    ])('refuses %s', (_, text, refusal) => {
        expect(message(text)).toBe(refusal);
    });
});

describe('reading a clone file in steps', () => {
    // Files of 100 000 rows read twice take a second or two alone; far more beside the other
    // suites on a loaded machine. What is tested is the result and the pauses, not the speed.
    const LARGE_FILE_LIMIT_MS = 30000;
    const long = (rows: number, last = ''): string => {
        const lines = [HEADER];
        for (let i = 0; i < rows; i++)
            lines.push(`${String(i + 1)};v${String(i % 7)};${String(i % 100)};x;16;${String(i)}`);
        if (last !== '') lines.push(last);
        return lines.join('\r\n');
    };

    it.each([
        ['a good file', long(100000)],
        ['a bad last row', long(100000, 'x;y')],
        ['an invalid name late in the file', long(30000, `1;${'n'.repeat(18)};1;x;16;1`)],
        ['a bad header', `N;Variable\n${long(10)}`],
        ['blank lines only', '\r\n  \n\n'],
    ])(
        'gives what the reading at once gives, returning to the page on the way (%s)',
        async (_, text) => {
            let pauses = 0;
            const stepped = await readCloneFileInSteps(text, {
                budgetMs: 0,
                pause: () => {
                    pauses++;
                    return Promise.resolve();
                },
            });
            expect(stepped).toEqual(readCloneFile(text));
            // Every few hundred lines the page gets its turn.
            expect(pauses).toBeGreaterThanOrEqual(Math.floor(text.split('\n').length / 500) - 1);
        },
        LARGE_FILE_LIMIT_MS,
    );

    it(
        'returns to the page in real tasks, and stops when the reading is no longer wanted',
        async () => {
            let ticks = 0;
            const timer = setInterval(() => {
                ticks++;
            }, 0);
            try {
                const text = long(100000);
                const reading = await readCloneFileInSteps(text, { budgetMs: 0 });
                expect(reading).toEqual(readCloneFile(text));
                expect(ticks).toBeGreaterThan(0);
                let asked = 0;
                const dropped = await readCloneFileInSteps(text, {
                    budgetMs: 0,
                    wanted: () => ++asked < 3,
                });
                expect(dropped).toBeNull();
                expect(asked).toBe(3);
            } finally {
                clearInterval(timer);
            }
        },
        LARGE_FILE_LIMIT_MS,
    );
});

describe('a log file saved again by a spreadsheet', () => {
    // A Log page export opened in LibreOffice Calc 7.4 and saved as CSV with ";" between
    // fields (tests/e2e/README.md says how): every text quoted, dates and numbers rewritten
    // in the spreadsheet's own way.
    const saved = readFileSync(
        path.join(__dirname, '../../../../tests/e2e/fixtures/log-saved-by-libreoffice-calc.csv'),
        'utf8',
    );

    it('reads every name and value as the device exported them', () => {
        expect(readCloneFile(saved)).toEqual({
            ok: true,
            records: [
                {
                    name: 'a;b',
                    var_type: 65,
                    parameter: rawParameter(0x40, '20.5'),
                    time: 1772359200,
                },
                {
                    name: 'say "hi"',
                    var_type: 0,
                    parameter: rawParameter(0x00, '-3'),
                    time: 1772359260,
                },
                { name: 'línea\nnueva', var_type: 16, parameter: 65535, time: 1772359320 },
                { name: 'ñandú°€', var_type: 32, parameter: 0x80000000, time: 1772359380 },
                { name: '"', var_type: 48, parameter: 4294967295, time: 1772359440 },
                {
                    name: 'caudal_entrada_01',
                    var_type: 65,
                    parameter: rawParameter(0x40, '-123456.7'),
                    time: 1772359500,
                },
            ],
        });
    });
});
