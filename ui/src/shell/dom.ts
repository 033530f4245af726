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
