/**
 * The page of a tab whose content is not part of this version yet: its title and
 * an empty content area.
 */
import type { PageModule } from '../shell/navigation';

export function placeholderPage(title: string): PageModule {
    return {
        mount(container: HTMLElement) {
            const heading = document.createElement('h2');
            heading.className = 'page-heading';
            heading.textContent = title;
            const area = document.createElement('section');
            area.className = 'page-empty';
            area.setAttribute('aria-label', title);
            container.replaceChildren(heading, area);
            return () => {
                container.replaceChildren();
            };
        },
    };
}
