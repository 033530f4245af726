// Driving the configurator's page as a user does (typing, clicking, choosing files) and
// reading what it shows. Works the same in serve mode and in the desktop window.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

/** Shown on the login screen when the device stops answering. */
export const CONNECTION_LOST = 'Se perdió la conexión con el equipo.';

/** The visible text of the first element matching `selector` (trimmed), or null without one. */
export function textOf(page, selector) {
    return page.evaluate((s) => {
        const node = document.querySelector(s);
        return node === null ? null : (node.innerText ?? node.textContent).trim();
    }, selector);
}

/** True when `selector` matches an element that takes up space on screen. */
export function isShown(page, selector) {
    return page.evaluate((s) => {
        const node = document.querySelector(s);
        if (node === null) return false;
        const box = node.getBoundingClientRect();
        return box.width > 0 && box.height > 0 && getComputedStyle(node).visibility !== 'hidden';
    }, selector);
}

/**
 * Waits until `selector` shows `expected` (a text, or a RegExp); on timeout the error tells
 * what it showed instead.
 */
export async function waitForText(page, selector, expected, timeoutMs = 15000) {
    const matches = (text) =>
        text !== null && (expected instanceof RegExp ? expected.test(text) : text === expected);
    const deadline = Date.now() + timeoutMs;
    let text = null;
    for (;;) {
        text = await textOf(page, selector);
        if (matches(text)) return text;
        if (Date.now() > deadline) break;
        await page
            .waitForFunction(
                (s, before) => {
                    const node = document.querySelector(s);
                    const now = node === null ? null : (node.innerText ?? node.textContent).trim();
                    return now !== before;
                },
                // Polled: a text changed in place (a text node's characters) is no mutation
                // that puppeteer's 'mutation' polling watches.
                { timeout: Math.max(1, deadline - Date.now()), polling: 50 },
                selector,
                text,
            )
            .catch(() => {});
    }
    throw new Error(
        `${selector} never showed ${JSON.stringify(String(expected))}; it shows ${JSON.stringify(text)}`,
    );
}

/** Waits until `selector` is shown (or, with `shown` false, gone or hidden). */
export async function waitShown(page, selector, shown = true, timeoutMs = 15000) {
    try {
        await page.waitForFunction(
            (s, want) => {
                const node = document.querySelector(s);
                const box = node?.getBoundingClientRect();
                const visible =
                    node !== null &&
                    box.width > 0 &&
                    box.height > 0 &&
                    getComputedStyle(node).visibility !== 'hidden';
                return visible === want;
            },
            { timeout: timeoutMs, polling: 100 },
            selector,
            shown,
        );
    } catch {
        throw new Error(`${selector} was never ${shown ? 'shown' : 'hidden'}`);
    }
}

/** Replaces the contents of an input by typing, as a user does. */
export async function typeInto(page, selector, text) {
    await page.click(selector, { count: 3 });
    await page.$eval(selector, (input) => input.select?.());
    await page.keyboard.press('Backspace');
    if (text !== '') await page.type(selector, text);
    assert.equal(
        await page.$eval(selector, (input) => input.value),
        text,
        `typed into ${selector}`,
    );
}

/**
 * Starts recording every text and disabled state of the button `selector` (with the time),
 * from now on; `stop()` gives the list, consecutive repeats merged.
 */
export async function recordButton(page, selector) {
    const key = `__record_${Math.random().toString(36).slice(2)}`;
    await page.evaluate(
        (s, k) => {
            const node = document.querySelector(s);
            const seen = [];
            const note = () => {
                const last = seen[seen.length - 1];
                const now = { text: node.textContent.trim(), disabled: node.disabled };
                if (!last || last.text !== now.text || last.disabled !== now.disabled) {
                    seen.push({ ...now, at: performance.now() });
                }
            };
            note();
            const observer = new MutationObserver(note);
            observer.observe(node, {
                attributes: true,
                childList: true,
                characterData: true,
                subtree: true,
            });
            window[k] = { seen, observer };
        },
        selector,
        key,
    );
    return {
        /** The list so far. */
        get: () => page.evaluate((k) => window[k].seen, key),
        async stop() {
            return page.evaluate((k) => {
                window[k].observer.disconnect();
                return window[k].seen;
            }, key);
        },
    };
}

/**
 * Checks a recorded countdown: the texts `${prefix} (Ns)` from `seconds` down to 1, each
 * with the button disabled, about a second apart, and then "Conectar" enabled.
 */
export function checkCountdown(seen, prefix, seconds) {
    // From the first countdown text on: it must be the first second of the countdown.
    const start = seen.findIndex((s) => s.text.startsWith(`${prefix} (`));
    assert.ok(start >= 0, `no "${prefix} (…)" in ${JSON.stringify(seen.map((s) => s.text))}`);
    const steps = seen.slice(start);
    const expected = [];
    for (let n = seconds; n >= 1; n--) expected.push({ text: `${prefix} (${n}s)`, disabled: true });
    expected.push({ text: 'Conectar', disabled: false });
    assert.deepEqual(
        steps.map(({ text, disabled }) => ({ text, disabled })),
        expected,
        'the countdown, second by second',
    );
    // Each step lasts about a second (timers may run late under load, never early).
    for (let i = 1; i < steps.length; i++) {
        const gap = steps[i].at - steps[i - 1].at;
        assert.ok(gap > 900 && gap < 2500, `step ${i} of the countdown took ${Math.round(gap)} ms`);
    }
}

/** Logs in over TCP/IP from the login screen; resolves once the frame is shown. */
export async function loginTcp(page, host, password) {
    await typeInto(page, '#tcp-host', host);
    await typeInto(page, '#tcp-pass', password);
    await page.click('#btn-login-connect');
    await waitShown(page, '#frame');
}

/** Fills the login screen's MQTT way in (a broker on this machine). */
export async function fillMqttLogin(page, { port, topic, password }) {
    await page.click('.login-tab[data-mode="mqtt"]');
    await typeInto(page, '#mqtt-host', '127.0.0.1');
    await typeInto(page, '#mqtt-port', String(port));
    await typeInto(page, '#mqtt-topic', topic);
    await typeInto(page, '#mqtt-rtu-pass', password);
}

/** Logs in through an MQTT broker; resolves once the frame is shown. */
export async function loginMqtt(page, login) {
    await fillMqttLogin(page, login);
    await page.click('#btn-login-connect');
    await waitShown(page, '#frame', true, 30000);
}

/** Fills the login screen's ThingsBoard (Cloudlane) way in. */
export async function fillThingsBoardLogin(page, { url, user, password, device }) {
    await page.click('.login-tab[data-mode="thingsboard"]');
    await typeInto(page, '#tb-server', url);
    await typeInto(page, '#tb-user', user);
    await typeInto(page, '#tb-pass', password);
    await typeInto(page, '#tb-device', device);
}

/**
 * Fills the login screen's Bluetooth LE way in: scans, checks the device is listed as
 * "{name} ({address})" and picks it.
 */
export async function fillBtLogin(page, { address, name, password }) {
    await page.click('.login-tab[data-mode="bt"]');
    await page.click('#bt-scan');
    await page.waitForFunction(
        (wanted) =>
            [...document.querySelectorAll('#bt-device option')].some((o) => o.value === wanted),
        { timeout: 15000 },
        address,
    );
    assert.equal(
        await page.$eval('#bt-device option:checked', (o) => o.textContent),
        `${name} (${address})`,
    );
    await page.select('#bt-device', address);
    await typeInto(page, '#bt-pass', password);
}

/** Chooses `file` in the file picker that clicking `buttonSelector` opens. */
export async function chooseFile(page, buttonSelector, file) {
    const [chooser] = await Promise.all([
        page.waitForFileChooser({ timeout: 10000 }),
        page.click(buttonSelector),
    ]);
    await chooser.accept([file]);
}

/** Everything of the page's own storage, as one text. */
export function localStorageText(page) {
    return page.evaluate(() => JSON.stringify(Object.entries(localStorage)));
}

/** Fails when any of `secrets` appears in `text` (named by `where`, never quoting it). */
export function assertNoSecret(text, secrets, where) {
    for (const [i, secret] of secrets.entries()) {
        assert.ok(!text.includes(secret), `secret #${i} appears in ${where}`);
    }
}

/** The topmost open dialog: its title, text and button labels, or null when none is open. */
export function topDialog(page) {
    return page.evaluate(() => {
        const cards = [...document.querySelectorAll('[role="dialog"]')].filter(
            (n) => n.getBoundingClientRect().width > 0,
        );
        const card = cards[cards.length - 1];
        if (card === undefined) return null;
        return {
            id: card.id,
            title: card.querySelector('h2')?.textContent.trim() ?? '',
            text: [...card.querySelectorAll('.modal-text')].map((n) => n.textContent).join('\n'),
            buttons: [...card.querySelectorAll('.modal-actions button')].map((b) =>
                b.textContent.trim(),
            ),
        };
    });
}

/** Waits for a dialog titled `title` to be the topmost one, and returns it. */
export async function waitForDialog(page, title, timeoutMs = 15000) {
    let dialog = null;
    try {
        await page.waitForFunction(
            (t) => {
                const cards = [...document.querySelectorAll('[role="dialog"]')].filter(
                    (n) => n.getBoundingClientRect().width > 0,
                );
                return cards[cards.length - 1]?.querySelector('h2')?.textContent.trim() === t;
            },
            { timeout: timeoutMs, polling: 100 },
            title,
        );
    } catch {
        dialog = await topDialog(page);
        throw new Error(`no dialog "${title}"; the top dialog is ${JSON.stringify(dialog)}`);
    }
    return topDialog(page);
}

/** Clicks the button labelled `label` of the topmost dialog. */
export async function clickDialogButton(page, label) {
    const clicked = await page.evaluate((l) => {
        const cards = [...document.querySelectorAll('[role="dialog"]')].filter(
            (n) => n.getBoundingClientRect().width > 0,
        );
        const button = [...(cards[cards.length - 1]?.querySelectorAll('button') ?? [])].find(
            (b) => b.textContent.trim() === l,
        );
        button?.click();
        return button !== undefined;
    }, label);
    assert.ok(clicked, `the top dialog has no button "${label}"`);
}

/** Starts noting the title of every dialog that opens from now on; `get()` gives them. */
export async function recordDialogTitles(page) {
    await page.evaluate(() => {
        const titles = [];
        new MutationObserver((records) => {
            for (const record of records) {
                for (const node of record.addedNodes) {
                    if (!(node instanceof HTMLElement)) continue;
                    const title = node.querySelector('[role="dialog"] h2');
                    if (title) titles.push(title.textContent.trim());
                }
            }
        }).observe(document.body, { childList: true });
        window.__dialogTitles = titles;
    });
    return { get: () => page.evaluate(() => [...window.__dialogTitles]) };
}

/** Every file under `dir` that holds `text` (as UTF-8 or UTF-16 bytes), by relative path. */
export function filesHolding(dir, text) {
    const needles = [Buffer.from(text, 'utf8'), Buffer.from(text, 'utf16le')];
    const found = [];
    for (const entry of fs.readdirSync(dir, { recursive: true, withFileTypes: true })) {
        if (!entry.isFile()) continue;
        const file = path.join(entry.parentPath ?? entry.path, entry.name);
        try {
            const bytes = fs.readFileSync(file);
            if (needles.some((n) => bytes.includes(n))) found.push(path.relative(dir, file));
        } catch {
            /* a file that went away or cannot be read */
        }
    }
    return found;
}

/**
 * Sets an input whose typing depends on the browser's locale (date, time, datetime-local) to
 * `value` in its wire format, and tells the page as typing would (input, then change).
 */
export async function setInputValue(page, selector, value) {
    await page.$eval(
        selector,
        (input, v) => {
            input.focus();
            input.value = v;
            input.dispatchEvent(new Event('input', { bubbles: true }));
            input.dispatchEvent(new Event('change', { bubbles: true }));
        },
        value,
    );
    assert.equal(await page.$eval(selector, (input) => input.value), value, `set ${selector}`);
}
