import { describe, expect, it } from 'vitest';
import { lineHtml, stripSgr } from './colors';
import { appendText, freshConsole, lostLine, MAX_LINES } from './consoleState';
import { visibleLines } from './visible';
import { readDebugChunk } from './records';

const E = '\x1b';

describe('SGR colouring', () => {
    it.each([
        ['dark', '#ef4444'],
        ['light', '#a40e26'],
    ] as const)('1;31 on ERR, a reset, then " ok" (%s theme)', (theme, colour) => {
        expect(lineHtml(`${E}[1;31mERR${E}[0m ok`, theme)).toBe(
            `<span style="color:${colour}">ERR</span> ok`,
        );
    });

    it.each([
        ['0;32', 'dark', '#4ade80'],
        ['32', 'light', '#116329'],
        ['1;33', 'dark', '#f59e0b'],
        ['0;30', 'light', '#57606a'],
        ['1;37', 'dark', '#fff'],
        ['36', 'dark', '#22d3ee'],
    ] as const)('code %s in the %s theme is %s', (code, theme, colour) => {
        expect(lineHtml(`${E}[${code}mx`, theme)).toBe(`<span style="color:${colour}">x</span>`);
    });

    it('drops unknown codes, closes every span on "", "0" or "00" and at the line end, escapes text', () => {
        expect(lineHtml(`${E}[1;34m<a>&${E}[31m"r"${E}[m.`, 'dark')).toBe(
            '&lt;a&gt;&amp;<span style="color:#f87171">&quot;r&quot;</span>.',
        );
        expect(lineHtml(`${E}[32m${E}[33mx${E}[00my`, 'dark')).toBe(
            '<span style="color:#4ade80"><span style="color:#fbbf24">x</span></span>y',
        );
        expect(lineHtml(`${E}[35mopen`, 'light')).toBe('<span style="color:#8250df">open</span>');
    });
});

describe('console lines', () => {
    it('joins text split across reads and keeps the incomplete end', () => {
        const s = freshConsole();
        expect(appendText(s, 'I (1) [rtu-wi', 0)).toBe(0);
        expect(appendText(s, 'fi] connected\nW (2) [mqtt] x\nI (3', 0)).toBe(2);
        expect(s.lines).toEqual(['I (1) [rtu-wifi] connected', 'W (2) [mqtt] x']);
        expect(s.partial).toBe('I (3');
        appendText(s, ') end\n', 0);
        expect(s.lines.at(-1)).toBe('I (3) end');
        expect(s.partial).toBe('');
    });

    it('adds the bright red lost line before the read text', () => {
        const s = freshConsole();
        appendText(s, 'next\n', 512);
        expect(s.lines).toEqual([lostLine(512), 'next']);
        expect(stripSgr(s.lines[0] ?? '')).toBe(
            '*** Se perdieron 512 bytes de log (buffer de debug saturado). Reducí la cantidad de categorías activas para evitarlo. ***',
        );
        expect(lineHtml(s.lines[0] ?? '', 'dark')).toMatch(
            /^<span style="color:#ef4444">\*\*\* Se perdieron/,
        );
    });

    it('the 5001st line drops the first', () => {
        const s = freshConsole();
        appendText(
            s,
            Array.from({ length: MAX_LINES }, (_, i) => `l${String(i + 1)}`).join('\n') + '\n',
            0,
        );
        expect(s.lines).toHaveLength(5000);
        expect(s.lines[0]).toBe('l1');
        appendText(s, 'l5001\n', 0);
        expect(s.lines).toHaveLength(5000);
        expect(s.lines[0]).toBe('l2');
        expect(s.lines.at(-1)).toBe('l5001');
    });

    it('the filter ignores case, blanks around it and colour codes inside the line', () => {
        const lines = [
            `${E}[0;32mI (5) [Wi${E}[0mFi] connected`,
            'I (6) [mqtt] up',
            '[WiFi] connected',
        ];
        expect(visibleLines(lines, '  wifi ')).toEqual([lines[0], lines[2]]);
        expect(visibleLines(lines, '')).toBe(lines);
        expect(visibleLines(lines, '32m')).toEqual([]);
    });

    it('reads the answer and refuses one without a cursor', () => {
        expect(readDebugChunk({ text: 'a', cursor: 4294967295, lost: 0 })).toEqual({
            text: 'a',
            cursor: 4294967295,
            lost: 0,
        });
        expect(() => readDebugChunk({ text: 'a' })).toThrow(/cursor/);
    });
});
