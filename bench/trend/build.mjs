// Builds bench/trend/entry.ts (the product's chart and a bare uPlot chart) into one classic
// script and its styles in `outDir`, with the page's own Vite.
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const ui = path.resolve(here, '../../ui');

export async function buildTrendBench(outDir) {
    const { build } = await import(path.join(ui, 'node_modules/vite/dist/node/index.js'));
    await build({
        configFile: false,
        root: ui,
        logLevel: 'warn',
        build: {
            target: 'chrome102',
            outDir,
            emptyOutDir: true,
            lib: {
                entry: path.join(here, 'entry.ts'),
                name: 'trendBenchPage',
                formats: ['iife'],
                fileName: () => 'bench.js',
            },
            rollupOptions: { output: { inlineDynamicImports: true } },
        },
    });
    return { script: path.join(outDir, 'bench.js'), styles: path.join(outDir, 'style.css') };
}
