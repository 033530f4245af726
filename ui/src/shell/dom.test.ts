import { describe, expect, it } from 'vitest';

import { el, setText } from './dom';

describe('setText', () => {
    it.each([
        ['one text node', () => el('span', { text: 'antes' }), 'después', 'después'],
        ['no child', () => el('span'), 'nuevo', 'nuevo'],
        ['an element child', () => el('span', {}, el('b', { text: 'x' })), 'plano', 'plano'],
        ['two text nodes', () => el('span', {}, 'a', 'b'), 'c', 'c'],
        ['text emptied', () => el('span', { text: 'algo' }), '', ''],
    ])('leaves the node reading the new text: %s', (_case, make, text, expected) => {
        const node = make();
        setText(node, text);
        expect(node.textContent).toBe(expected);
        expect(node.children).toHaveLength(0);
    });

    it('changes the characters of a lone text node instead of replacing it', () => {
        const node = el('span', { text: '15/12/2026 03:00:00' });
        const textNode = node.firstChild;
        setText(node, '15/12/2026 03:00:03');
        expect(node.firstChild).toBe(textNode);
        expect(node.childNodes).toHaveLength(1);
        expect(node.textContent).toBe('15/12/2026 03:00:03');
    });

    it('writes nothing when the text is already there', () => {
        const node = el('span', { text: 'igual' });
        document.body.append(node);
        const observer = new MutationObserver(() => undefined);
        observer.observe(node, { subtree: true, childList: true, characterData: true });
        setText(node, 'igual');
        expect(observer.takeRecords()).toEqual([]);
        observer.disconnect();
        node.remove();
    });
});
