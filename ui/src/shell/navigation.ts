/**
 * Sections of the sidebar, in order, with their tabs and documentation paths.
 * Each tab loads its page on demand; a page is a module with `mount(container)`
 * that may return its unmount function.
 */
import { ICONS } from './icons';
import { SECTION_TITLES, type SectionKey } from './sections';

export type { SectionKey } from './sections';

export type Unmount = () => void;
// A page without timers or listeners may return nothing.
// eslint-disable-next-line @typescript-eslint/no-invalid-void-type
export type PageMount = (container: HTMLElement) => Unmount | void;

export interface PageModule {
    mount: PageMount;
}

export type PageLoader = () => Promise<PageModule>;

export interface TabEntry {
    readonly label: string;
    readonly load: PageLoader;
}

export interface Section {
    readonly key: SectionKey;
    readonly title: string;
    readonly description: string;
    readonly icon: string;
    readonly tabs: readonly TabEntry[];
    /** Path on the maker's documentation site, or null. */
    readonly docPath: string | null;
}

export const SECTIONS: readonly Section[] = [
    {
        key: 'dashboard',
        title: SECTION_TITLES.dashboard,
        description: 'Resumen operativo del equipo.',
        icon: ICONS.home,
        tabs: [{ label: 'Inicio', load: () => import('../pages/home') }],
        docPath: '/nodeq/user-interface',
    },
    {
        key: 'io',
        title: SECTION_TITLES.io,
        description: 'Entradas y salidas digitales, analógicas y LEDs.',
        icon: ICONS.io,
        tabs: [{ label: 'I/O', load: () => import('../pages/io') }],
        docPath: '/nodeq/input-output',
    },
    {
        key: 'communications',
        title: SECTION_TITLES.communications,
        description: 'Configuración de interfaces y protocolos de comunicación.',
        icon: ICONS.comms,
        tabs: [
            { label: 'LAN', load: () => import('../pages/comms/lan') },
            { label: 'Serial y Modbus', load: () => import('../pages/comms/serial') },
            { label: 'Módem', load: () => import('../pages/comms/modem') },
            { label: 'Bluetooth / NTP', load: () => import('../pages/comms/btNtp') },
            { label: 'MQTT', load: () => import('../pages/comms/mqtt') },
            { label: 'LoRa', load: () => import('../pages/comms/lora') },
        ],
        docPath: '/nodeq/communications',
    },
    {
        key: 'log',
        title: SECTION_TITLES.log,
        description: 'Registros históricos del equipo.',
        icon: ICONS.log,
        tabs: [{ label: 'Log', load: () => import('../pages/log') }],
        docPath: '/nodeq/log',
    },
    {
        key: 'sms',
        title: SECTION_TITLES.sms,
        description: 'Mensajes predefinidos y números habilitados.',
        icon: ICONS.sms,
        tabs: [{ label: 'SMS', load: () => import('../pages/sms') }],
        docPath: '/nodeq/sms',
    },
    {
        key: 'eventos',
        title: SECTION_TITLES.eventos,
        description: 'Eventos de calendario asociados a variables tipo calendar.',
        icon: ICONS.calendar,
        tabs: [{ label: 'Calendario', load: () => import('../pages/eventos') }],
        docPath: '/nodeq/events',
    },
    {
        key: 'script',
        title: SECTION_TITLES.script,
        description: 'Editor, variables y control de ejecución.',
        icon: ICONS.script,
        tabs: [{ label: 'Script', load: () => import('../pages/script') }],
        docPath: '/nodeq/script',
    },
    {
        key: 'maintenance',
        title: SECTION_TITLES.maintenance,
        description: 'Debug en tiempo real y actualización de firmware.',
        icon: ICONS.tools,
        tabs: [
            { label: 'Debug', load: () => import('../pages/debug') },
            { label: 'Firmware', load: () => import('../pages/firmware') },
            { label: 'Clonar eventos', load: () => import('../pages/cloneLog') },
            { label: 'Crash log', load: () => import('../pages/crashLog') },
            { label: 'Puntos de restauración', load: () => import('../pages/restorePoints') },
        ],
        docPath: '/nodeq/maintenance',
    },
];

export function sectionOf(key: SectionKey): Section {
    const found = SECTIONS.find((section) => section.key === key);
    if (found === undefined) {
        throw new Error(`unknown section ${key}`);
    }
    return found;
}
