/** Small helpers for building the page's DOM without a framework. */

type Child = Node | string | null | undefined | false;

export interface ElementOptions {
    id?: string;
    className?: string;
    text?: string;
    title?: string;
    type?: string;
    attrs?: Record<string, string>;
    dataset?: Record<string, string>;
    hidden?: boolean;
}

/** Creates an element with the given options and children (texts become text nodes). */
export function el<K extends keyof HTMLElementTagNameMap>(
    tag: K,
    options: ElementOptions = {},
    ...children: Child[]
): HTMLElementTagNameMap[K] {
    const element = document.createElement(tag);
    if (options.id !== undefined) element.id = options.id;
    if (options.className !== undefined) element.className = options.className;
    if (options.text !== undefined) element.textContent = options.text;
    if (options.title !== undefined) element.title = options.title;
    if (options.type !== undefined) element.setAttribute('type', options.type);
    if (options.hidden === true) element.hidden = true;
    for (const [name, value] of Object.entries(options.attrs ?? {})) {
        element.setAttribute(name, value);
    }
    for (const [name, value] of Object.entries(options.dataset ?? {})) {
        element.dataset[name] = value;
    }
    for (const child of children) {
        if (child !== null && child !== undefined && child !== false) {
            element.append(child);
        }
    }
    return element;
}

/** A button (type "button", so it never submits a form). */
export function button(
    text: string,
    options: ElementOptions = {},
    onClick?: (event: MouseEvent) => void,
): HTMLButtonElement {
    const b = el('button', { type: 'button', ...options, text });
    if (onClick !== undefined) {
        b.addEventListener('click', onClick);
    }
    return b;
}

/** Parses a fixed SVG icon (our own markup, never user text) into an element. */
export function icon(svg: string): SVGElement {
    const template = document.createElement('template');
    template.innerHTML = svg.trim();
    const node = template.content.firstElementChild;
    if (!(node instanceof SVGElement)) {
        throw new Error('icon markup is not an SVG element');
    }
    node.setAttribute('aria-hidden', 'true');
    node.setAttribute('focusable', 'false');
    return node;
}

/**
 * Gives `target` the face `drawing` (an SVG of `icons.ts`) for the sign `character`, followed by
 * `label` when given. The character stays in the element's text, not drawn, for screen
 * readers and for whoever reads the text back: "⏸ Pausar" reads so and shows the drawing.
 */
export function setIconFace(
    target: HTMLElement,
    character: string,
    drawing: string,
    label = '',
): void {
    if (target.textContent === (label === '' ? character : `${character} ${label}`)) return;
    const sign = icon(drawing);
    sign.classList.add('sign');
    const face: (Node | string)[] = [
        el('span', { className: 'visually-hidden', text: character }),
        sign,
    ];
    if (label !== '') face.push(` ${label}`);
    target.replaceChildren(...face);
}

/** A button whose face is a drawn sign (see `setIconFace`). */
export function iconButton(
    character: string,
    drawing: string,
    options: ElementOptions = {},
    onClick?: (event: MouseEvent) => void,
): HTMLButtonElement {
    const b = button(
        '',
        { ...options, className: `${options.className ?? ''} has-icon`.trim() },
        onClick,
    );
    setIconFace(b, character, drawing);
    return b;
}

// Writes that leave the document alone when nothing changed: a page that refreshes every few
// seconds costs the engine a style, layout and paint pass for every write, even an equal one.

/**
 * Sets the text of `node` unless it already reads `text`. A node holding one text node has
 * that node's characters replaced: the engine then neither drops a node and its layout object
 * nor makes new ones for a reading.
 */
export function setText(node: Node, text: string): void {
    if (node.textContent === text) return;
    const only = node.firstChild;
    if (text !== '' && only instanceof Text && only === node.lastChild) {
        only.data = text;
    } else {
        node.textContent = text;
    }
}

/** Sets `data-{key}` of `node` unless it already holds `value`. */
export function setData(node: HTMLElement, key: string, value: string): void {
    if (node.dataset[key] !== value) node.dataset[key] = value;
}

/** Shows or hides `node` unless it already is. */
export function setHidden(node: HTMLElement, hidden: boolean): void {
    if (node.hidden !== hidden) node.hidden = hidden;
}

/** Enables or disables the control `node` unless it already is. */
export function setDisabled(
    node: HTMLInputElement | HTMLSelectElement | HTMLButtonElement | HTMLTextAreaElement,
    disabled: boolean,
): void {
    if (node.disabled !== disabled) node.disabled = disabled;
}
