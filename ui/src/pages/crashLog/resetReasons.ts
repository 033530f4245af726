/** What each reset reason code of a crash record means, for the tooltip of its cell. */
const EXPLANATIONS: Readonly<Record<string, string>> = {
    ESP_RST_UNKNOWN: 'No se pudo determinar el motivo del reinicio.',
    ESP_RST_POWERON: 'Encendido: el equipo recibió alimentación.',
    ESP_RST_EXT: 'Reinicio por el pin de reset externo.',
    ESP_RST_SW: 'Reinicio pedido por el propio firmware.',
    ESP_RST_PANIC: 'Excepción o error fatal del firmware (pánico).',
    ESP_RST_INT_WDT:
        'Watchdog de interrupciones: una interrupción o sección crítica tardó demasiado.',
    ESP_RST_TASK_WDT: 'Watchdog de tareas: una tarea no liberó el procesador a tiempo.',
    ESP_RST_WDT: 'Reinicio por un watchdog.',
    ESP_RST_DEEPSLEEP: 'Salida del modo de sueño profundo.',
    ESP_RST_BROWNOUT: 'Caída de la tensión de alimentación (brownout).',
    ESP_RST_SDIO: 'Reinicio por la interfaz SDIO.',
    ESP_RST_USB: 'Reinicio por el periférico USB.',
    ESP_RST_JTAG: 'Reinicio por JTAG.',
    ESP_RST_EFUSE: 'Error en los eFuse del chip.',
    ESP_RST_PWR_GLITCH: 'Se detectó una falla en la alimentación.',
    ESP_RST_CPU_LOCKUP: 'El procesador quedó bloqueado.',
};

/** The Spanish explanation of `code`, or '' for a code not known here. */
export function resetReasonExplanation(code: string): string {
    return Object.hasOwn(EXPLANATIONS, code) ? (EXPLANATIONS[code] ?? '') : '';
}
