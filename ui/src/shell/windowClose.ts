/**
 * The desktop window's close goes through the same question as every other way of leaving a
 * page with unapplied changes: the core holds the close while the page holds changes and
 * asks the page ("window_close_requested"); the page closes the window once they are settled.
 */
import { closeWindow, holdWindowClose, listen } from '../bridge';
import { confirmLeave, hasUnsaved, onUnsavedChange } from './unsaved';

export function guardWindowClose(): () => void {
    let held = false;
    const follow = (): void => {
        const now = hasUnsaved();
        if (now === held) return;
        held = now;
        holdWindowClose(now);
    };
    const stopFollowing = onUnsavedChange(follow);
    const stopListening = listen('window_close_requested', () => {
        void confirmLeave().then((go) => {
            if (go) closeWindow();
        });
    });
    return () => {
        stopFollowing();
        stopListening();
    };
}
