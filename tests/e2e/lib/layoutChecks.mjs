// Checks of what a page shows, run inside the page: text clipped by its box, characters that
// no installed font draws, elements outside the window.

/**
 * Elements whose text does not fit their box: a box that clips (overflow hidden or clip, an
 * ellipsis) and holds text wider or taller than itself, or a box whose own text runs out of it.
 * Scrolling boxes (overflow auto or scroll) are meant to hold more than they show.
 * Resolves with one description per element ("" when none).
 */
export function clippedText(page) {
    return page.evaluate(() => {
        const shown = (e) => {
            if (e.closest('[hidden], .visually-hidden')) return false;
            const r = e.getBoundingClientRect();
            if (r.width === 0 || r.height === 0) return false;
            const s = getComputedStyle(e);
            return s.visibility !== 'hidden' && s.display !== 'contents';
        };
        const describe = (e) => {
            const id = e.id ? `#${e.id}` : '';
            const cls = typeof e.className === 'string' && e.className ? `.${e.className.trim().split(/\s+/).join('.')}` : '';
            return `${e.tagName.toLowerCase()}${id}${cls} "${e.textContent.trim().slice(0, 50)}"`;
        };
        const skip = new Set(['INPUT', 'SELECT', 'TEXTAREA', 'OPTION', 'SCRIPT', 'STYLE', 'HTML', 'BODY']);
        const found = [];
        for (const e of document.body.querySelectorAll('*')) {
            if (skip.has(e.tagName) || e.closest('svg')) continue;
            if (e.textContent.trim() === '' || !shown(e)) continue;
            const s = getComputedStyle(e);
            if (s.display === 'inline') continue;
            const scrollsX = s.overflowX === 'auto' || s.overflowX === 'scroll';
            const scrollsY = s.overflowY === 'auto' || s.overflowY === 'scroll';
            const clipsX = s.overflowX === 'hidden' || s.overflowX === 'clip';
            const clipsY = s.overflowY === 'hidden' || s.overflowY === 'clip';
            const ownText = [...e.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.data.trim() !== '');
            const wide = e.scrollWidth > e.clientWidth + 1;
            const tall = e.scrollHeight > e.clientHeight + 1;
            if (!scrollsX && wide && (clipsX || ownText)) found.push(`${describe(e)} is cut at its width`);
            else if (!scrollsY && tall && clipsY) found.push(`${describe(e)} is cut at its height`);
        }
        return found;
    });
}

/**
 * Characters of the visible text (and of the shown values of fields) that the page's fonts do
 * not draw: each character is drawn in its element's font stack and compared with a code
 * point that no font has (the "missing glyph" box).
 */
export function missingGlyphs(page) {
    return page.evaluate(() => {
        const byFont = new Map();
        const add = (text, element) => {
            const family = getComputedStyle(element).fontFamily;
            let chars = byFont.get(family);
            if (!chars) byFont.set(family, (chars = new Map()));
            for (const ch of text) {
                if (/\s/u.test(ch) || chars.has(ch)) continue;
                chars.set(ch, element);
            }
        };
        const shown = (e) => {
            if (e.closest('[hidden], .visually-hidden')) return false;
            const r = e.getBoundingClientRect();
            return r.width > 0 && r.height > 0 && getComputedStyle(e).visibility !== 'hidden';
        };
        const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
        for (let n = walker.nextNode(); n; n = walker.nextNode()) {
            const parent = n.parentElement;
            if (!parent || n.data.trim() === '' || ['SCRIPT', 'STYLE', 'OPTION'].includes(parent.tagName)) continue;
            if (shown(parent)) add(n.data, parent);
        }
        for (const field of document.querySelectorAll('input, select, textarea')) {
            if (!shown(field)) continue;
            if (field.tagName === 'SELECT') add(field.selectedOptions[0]?.text ?? '', field);
            else if (!['checkbox', 'radio', 'file', 'range', 'password'].includes(field.type)) add(`${field.value}${field.placeholder ?? ''}`, field);
        }
        const canvas = document.createElement('canvas');
        canvas.width = 64;
        canvas.height = 64;
        const ctx = canvas.getContext('2d', { willReadFrequently: true });
        const draw = (ch, family) => {
            ctx.clearRect(0, 0, 64, 64);
            ctx.font = `40px ${family}`;
            ctx.fillStyle = '#000';
            ctx.textBaseline = 'middle';
            ctx.fillText(ch, 8, 32);
            return ctx.getImageData(0, 0, 64, 64).data.join(',');
        };
        const missing = [];
        for (const [family, chars] of byFont) {
            const none = draw('\u{10FFFD}', family);
            for (const [ch, element] of chars) {
                if (draw(ch, family) === none) {
                    const hex = ch.codePointAt(0).toString(16).toUpperCase().padStart(4, '0');
                    missing.push(`U+${hex} "${ch}" in ${element.tagName.toLowerCase()}${element.id ? `#${element.id}` : ''} "${element.textContent.trim().slice(0, 40)}"`);
                }
            }
        }
        return missing;
    });
}

/** Where `selector` lies against the window: null when absent or hidden, else its box. */
export function boxOf(page, selector) {
    return page.evaluate((s) => {
        const e = document.querySelector(s);
        if (!e || e.closest('[hidden]')) return null;
        const r = e.getBoundingClientRect();
        if (r.width === 0 && r.height === 0) return null;
        return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, width: innerWidth, height: innerHeight };
    }, selector);
}

/** True when the box lies wholly inside the window. */
export function inWindow(box) {
    return box !== null && box.top >= 0 && box.left >= 0 && box.bottom <= box.height && box.right <= box.width;
}
