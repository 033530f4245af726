/** Product facts shown by the page; the core reports the same name and version. */
export const APP_NAME = 'Ostrel Configurator';

// Put in at build time from the core's app/app_info.h (vite.config.ts), where it is kept.
declare const __OSTREL_APP_VERSION__: string;
export const APP_VERSION: string = __OSTREL_APP_VERSION__;
