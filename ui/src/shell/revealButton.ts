/**
 * The show/hide button of a password input: on the login screen and on every page that edits
 * a password.
 */
import { button, icon } from './dom';
import { ICONS } from './icons';

export function revealButton(input: HTMLInputElement): HTMLButtonElement {
    const toggle = button('', {
        className: 'icon-button reveal',
        attrs: { 'aria-label': 'Mostrar contraseña' },
    });
    toggle.title = 'Mostrar contraseña';
    toggle.append(icon(ICONS.eye));
    toggle.addEventListener('click', () => {
        const show = input.type === 'password';
        input.type = show ? 'text' : 'password';
        const text = show ? 'Ocultar contraseña' : 'Mostrar contraseña';
        toggle.setAttribute('aria-label', text);
        toggle.title = text;
        toggle.replaceChildren(icon(show ? ICONS.eyeOff : ICONS.eye));
    });
    return toggle;
}
