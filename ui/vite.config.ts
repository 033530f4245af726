import { readFileSync } from 'node:fs';
import { defineConfig } from 'vitest/config';

// The app's version is kept once, as kVersion in the core's app/app_info.h; the page shows
// the same text (APP_VERSION in src/appInfo.ts).
function appVersion(): string {
    const header = readFileSync(new URL('../core/app/app_info.h', import.meta.url), 'utf8');
    const found = /kVersion\[\] *= *"(\d+\.\d+\.\d+)"/.exec(header);
    if (!found?.[1]) throw new Error('no kVersion "X.Y.Z" in core/app/app_info.h');
    return found[1];
}

// The largest firmware image the core's update commands take, kept once as
// kMaxFirmwareImageBytes in core/bridge/argument_limits.h (MAX_IMAGE_BYTES of the Firmware page).
function maxFirmwareImageBytes(): number {
    const header = readFileSync(
        new URL('../core/bridge/argument_limits.h', import.meta.url),
        'utf8',
    );
    const found = /kMaxFirmwareImageBytes *= *(\d+)LL *\* *1024 *\* *1024;/.exec(header);
    if (!found?.[1])
        throw new Error(
            'no kMaxFirmwareImageBytes = N * 1024 * 1024 in core/bridge/argument_limits.h',
        );
    return Number(found[1]) * 1024 * 1024;
}

// The page is loaded from app://ui/index.html in the desktop window and from
// http://127.0.0.1:PORT/ in serve mode, so every asset URL must be relative.
export default defineConfig({
    base: './',
    define: {
        __OSTREL_APP_VERSION__: JSON.stringify(appVersion()),
        __OSTREL_MAX_FIRMWARE_BYTES__: JSON.stringify(maxFirmwareImageBytes()),
    },
    build: {
        // The desktop window's web engine is Chromium 102.
        target: 'chrome102',
        outDir: process.env.OSTREL_UI_OUT_DIR ?? 'dist',
        emptyOutDir: true,
        sourcemap: false,
        // Chromium 102 supports <link rel="modulepreload"> natively; the polyfill would
        // use fetch(), which the window's custom scheme does not support.
        modulePreload: { polyfill: false },
    },
    server: {
        port: 5173,
        strictPort: true,
    },
    test: {
        include: ['src/**/*.test.ts'],
        exclude: ['tests/e2e/**', 'node_modules/**', 'dist/**'],
        environment: 'jsdom',
        // Records the real core's answers for the readers' tests (tests/answer-fixtures).
        globalSetup: ['./src/testing/recordAnswers.setup.ts'],
        restoreMocks: true,
        unstubGlobals: true,
        // The command limiter's "[api]" debug lines would bury the test report.
        onConsoleLog: (log) => (log.startsWith('[api]') ? false : undefined),
    },
});
