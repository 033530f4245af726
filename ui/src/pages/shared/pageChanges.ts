/**
 * What an editing page changed and has not applied. Every input, selection and text box under
 * the page's root is compared with the value it had when the page last showed what the device
 * (or the offline configuration) holds: a changed one carries the class `field-dirty` (a
 * switch or check box: its label too), and the shell marks the page's tab. Changes the fields
 * do not hold (an edited list, the script editor's text) come from `state`, compared the same
 * way and marked on `stateNode`. Registered with the shell, so leaving the page asks first.
 */
import { registerUnsaved, unsavedChanged } from '../../shell/unsaved';

export const FIELD_DIRTY = 'field-dirty';

type Control = HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement;

export interface PageChangesOptions {
    root: HTMLElement;
    /** The page's "Aplicar"/"Guardar": true when it went through. */
    apply: () => Promise<boolean>;
    /** Puts back what the page showed at the last `markClean` (after "Descartar"). */
    discard?: () => void;
    /** What the page holds beyond its fields, as a comparable text. */
    state?: () => string;
    /** Marked `field-dirty` while `state` differs. */
    stateNode?: () => HTMLElement | null;
    /** Controls never counted (a file picker, a search box). */
    ignore?: (control: Control) => boolean;
}

const valueOf = (control: Control): string =>
    control instanceof HTMLInputElement && (control.type === 'checkbox' || control.type === 'radio')
        ? String(control.checked)
        : control.value;

function labelsOf(control: Control): HTMLElement[] {
    if (!(control instanceof HTMLInputElement)) return [];
    if (control.type !== 'checkbox' && control.type !== 'radio') return [];
    const label = control.closest('label');
    return label === null ? [] : [label];
}

export class PageChanges {
    private clean = new Map<Control, string>();
    private cleanState = '';
    private dirtyNow = false;
    private readonly release: () => void;
    // Bubbling: the page's own handlers (one switch turning another off) have run by then.
    private readonly onEdit = (): void => {
        this.refresh();
    };

    constructor(private readonly options: PageChangesOptions) {
        options.root.addEventListener('input', this.onEdit);
        options.root.addEventListener('change', this.onEdit);
        this.markClean();
        this.release = registerUnsaved({
            dirty: () => this.dirty(),
            apply: () => options.apply(),
            discard: () => {
                options.discard?.();
                this.markClean();
            },
        });
    }

    private controls(): Control[] {
        const all = this.options.root.querySelectorAll<Control>('input, select, textarea');
        return [...all].filter(
            (c) => c.type !== 'file' && c.type !== 'button' && this.options.ignore?.(c) !== true,
        );
    }

    /** The page shows what the device holds: nothing is changed from here on. */
    markClean(only?: readonly Control[]): void {
        if (only === undefined) {
            this.clean = new Map(this.controls().map((c) => [c, valueOf(c)]));
            this.cleanState = this.options.state?.() ?? '';
        } else {
            for (const c of only) this.clean.set(c, valueOf(c));
        }
        this.refresh();
    }

    /** The state that counts as unchanged, when it is not what the page holds now. */
    setCleanState(state: string): void {
        this.cleanState = state;
        this.refresh();
    }

    /** Whether `control` differs from what the page last showed of the device. */
    changed(control: Control): boolean {
        const clean = this.clean.get(control);
        return clean !== undefined && clean !== valueOf(control);
    }

    /** Compares every field again (after a change the page made, or a list edit). */
    refresh(): void {
        let any = false;
        for (const control of this.controls()) {
            // A control the page added since the last markClean counts from its first value.
            if (!this.clean.has(control)) this.clean.set(control, valueOf(control));
            const changed = this.changed(control);
            any ||= changed;
            control.classList.toggle(FIELD_DIRTY, changed);
            for (const label of labelsOf(control)) label.classList.toggle(FIELD_DIRTY, changed);
        }
        const stateChanged =
            this.options.state !== undefined && this.options.state() !== this.cleanState;
        this.options.stateNode?.()?.classList.toggle(FIELD_DIRTY, stateChanged);
        any ||= stateChanged;
        if (any !== this.dirtyNow) {
            this.dirtyNow = any;
            unsavedChanged();
        }
    }

    dirty(): boolean {
        return this.dirtyNow;
    }

    dispose(): void {
        this.options.root.removeEventListener('input', this.onEdit);
        this.options.root.removeEventListener('change', this.onEdit);
        this.release();
    }
}
