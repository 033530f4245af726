/**
 * "Comparar con archivo" without a device: the chosen file against the offline
 * configuration, or against a second file.
 */
import type { JsonObject } from '../model/json';
import { session } from '../session';
import { button, el } from '../shell/dom';
import { openModal } from '../shell/modal';
import { COMPARE_TITLE, showComparison } from './reviewFlow';

type FileReader = (file: Blob) => Promise<JsonObject | null>;

export function chooseComparison(
    first: JsonObject,
    firstName: string,
    read: FileReader,
): Promise<void> {
    return new Promise((resolve) => {
        const done = (work?: Promise<void>): void => {
            modal.close();
            void (work ?? Promise.resolve()).finally(resolve);
        };
        const modal = openModal({
            id: 'compare-choose',
            title: COMPARE_TITLE,
            wide: true,
            onEscape: () => {
                done();
            },
        });
        const picker = el('input', { type: 'file', className: 'visually-hidden' });
        picker.accept = '.json';
        picker.tabIndex = -1;
        picker.addEventListener('change', () => {
            const second = picker.files?.[0];
            if (second === undefined) return;
            done(
                read(second).then(async (other) => {
                    if (other === null) return;
                    await showComparison(first, other, {
                        current: `Archivo ${firstName}`,
                        incoming: `Archivo ${second.name}`,
                    });
                }),
            );
        });
        modal.body.append(
            el('p', {
                className: 'modal-text',
                text: `¿Con qué comparar el archivo ${firstName}?`,
            }),
            picker,
        );
        modal.actions.append(
            button('Cancelar', { id: 'compare-choose-cancel' }, () => {
                done();
            }),
            button('Otro archivo…', { id: 'compare-choose-file' }, () => {
                picker.click();
            }),
            button(
                'Configuración sin conexión',
                { id: 'compare-choose-offline', className: 'primary' },
                () => {
                    done(
                        showComparison(session.offlineConfig(), first, {
                            current: 'Configuración sin conexión',
                            incoming: `Archivo ${firstName}`,
                        }),
                    );
                },
            ),
        );
        modal.focus();
    });
}
