/** Small DOM readers for the device pages' tests. */
export function byId(id: string): HTMLElement {
    const node = document.getElementById(id);
    if (node === null) throw new Error(`no #${id}`);
    return node;
}
export const input = (id: string): HTMLInputElement => byId(id) as HTMLInputElement;
export const select = (id: string): HTMLSelectElement => byId(id) as HTMLSelectElement;
export const text = (id: string): string => byId(id).textContent;

/** Sets a check box or switch as a user does and lets the page react. */
export function setChecked(id: string, on: boolean): void {
    const node = input(id);
    node.checked = on;
    node.dispatchEvent(new Event('change'));
}

/** Chooses a value of a selection as a user does. */
export function choose(id: string, value: string | number): void {
    const node = select(id);
    node.value = String(value);
    node.dispatchEvent(new Event('change'));
}

/** Types into a text input (its whole value) as a user does. */
export function typeText(id: string, value: string): void {
    const node = byId(id) as HTMLInputElement | HTMLTextAreaElement;
    node.value = value;
    node.dispatchEvent(new Event('input'));
    node.dispatchEvent(new Event('change'));
}

/** The values of the options a selection offers, in order. */
export function offered(id: string): string[] {
    return [...select(id).options].map((o) => o.value);
}
