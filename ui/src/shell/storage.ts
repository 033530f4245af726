/**
 * The page's persistent key-value storage (localStorage of the window's profile).
 * Never holds a password or token: those go to the credential store.
 */

export function readStored(key: string): string | null {
    try {
        return window.localStorage.getItem(key);
    } catch {
        return null;
    }
}

export function writeStored(key: string, value: string): void {
    try {
        window.localStorage.setItem(key, value);
    } catch {
        // Storage full or disabled: the value is simply not remembered.
    }
}

export function removeStored(key: string): void {
    try {
        window.localStorage.removeItem(key);
    } catch {
        // Nothing to do.
    }
}
