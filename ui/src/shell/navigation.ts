/**
 * Sections of the sidebar, in order, with their tabs and documentation paths.
 * Each tab loads its page on demand; a page is a module with `mount(container)`
 * that may return its unmount function.
 */
import { ICONS } from './icons';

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

export type SectionKey =
    'dashboard' | 'io' | 'communications' | 'log' | 'sms' | 'eventos' | 'script' | 'maintenance';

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
        title: 'Inicio',
        description: 'Resumen operativo del equipo.',
        icon: ICONS.home,
        tabs: [{ label: 'Inicio', load: () => import('../pages/home') }],
        docPath: '/nodeq/user-interface',
    },
    {
        key: 'io',
        title: 'I/O',
        description: 'Entradas y salidas digitales, analógicas y LEDs.',
        icon: ICONS.io,
        tabs: [{ label: 'I/O', load: () => import('../pages/io') }],
        docPath: '/nodeq/input-output',
    },
    {
        key: 'communications',
        title: 'Comunicaciones',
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
        title: 'Log',
        description: 'Registros históricos del equipo.',
        icon: ICONS.log,
        tabs: [{ label: 'Log', load: () => import('../pages/log') }],
        docPath: '/nodeq/log',
    },
    {
        key: 'sms',
        title: 'SMS',
        description: 'Mensajes predefinidos y números habilitados.',
        icon: ICONS.sms,
        tabs: [{ label: 'SMS', load: () => import('../pages/sms') }],
        docPath: '/nodeq/sms',
    },
    {
        key: 'eventos',
        title: 'Calendario',
        description: 'Eventos de calendario asociados a variables tipo calendar.',
        icon: ICONS.calendar,
        tabs: [{ label: 'Calendario', load: () => import('../pages/eventos') }],
        docPath: '/nodeq/events',
    },
    {
        key: 'script',
        title: 'Script',
        description: 'Editor, variables y control de ejecución.',
        icon: ICONS.script,
        tabs: [{ label: 'Script', load: () => import('../pages/script') }],
        docPath: '/nodeq/script',
    },
    {
        key: 'maintenance',
        title: 'Mantenimiento',
        description: 'Debug en tiempo real y actualización de firmware.',
        icon: ICONS.tools,
        tabs: [
            { label: 'Debug', load: () => import('../pages/debug') },
            { label: 'Firmware', load: () => import('../pages/firmware') },
            { label: 'Clonar eventos', load: () => import('../pages/cloneLog') },
            { label: 'Crash log', load: () => import('../pages/crashLog') },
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
