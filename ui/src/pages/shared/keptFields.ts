/**
 * What a page writes for a field the user could not edit: the value the device (or the
 * offline configuration) gave for it, never what a disabled control happens to show. A page
 * that turns a field off never changes what the device keeps in it.
 */

/** One field of a form: whether the user can edit it now, and its value as shown. */
export interface FormField<V> {
    editable: boolean;
    /** Read only when the field is editable (a disabled number field is never checked). */
    shown: () => V;
}

export type FormFields<T> = { [K in keyof T]: FormField<T[K]> };

/**
 * The form to write: each editable field as shown, each other one as `read` holds it. Without
 * a read (the device never answered) a field that cannot be edited is written as shown.
 */
export function formToWrite<T extends object>(read: T | null, fields: FormFields<T>): T {
    const out: Partial<T> = {};
    for (const key of Object.keys(fields) as (keyof T)[]) {
        const entry = fields[key];
        out[key] = entry.editable || read === null ? entry.shown() : read[key];
    }
    return out as T;
}

/** An editable field whose value is read from the page. */
export function editable<V>(shown: () => V): FormField<V> {
    return { editable: true, shown };
}

/** A field editable while `control` is enabled. */
export function whileEnabled<V>(control: { disabled: boolean }, shown: () => V): FormField<V> {
    return { editable: !control.disabled, shown };
}
