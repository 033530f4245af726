/**
 * The sidebar's section keys and titles, on their own so that modules the pages use (the
 * frame's hooks) can name a section without importing the navigation, which loads every page.
 */
export type SectionKey =
    'dashboard' | 'io' | 'communications' | 'log' | 'sms' | 'eventos' | 'script' | 'maintenance';

export const SECTION_TITLES: Readonly<Record<SectionKey, string>> = {
    dashboard: 'Inicio',
    io: 'I/O',
    communications: 'Comunicaciones',
    log: 'Log',
    sms: 'SMS',
    eventos: 'Calendario',
    script: 'Script',
    maintenance: 'Mantenimiento',
};
