/** Product facts shown by the page; the core reports the same name and version. */
export const APP_NAME = 'Ostrel Configurator';
export const APP_VERSION = '5.0.1';
