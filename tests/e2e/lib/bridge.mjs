// The page's own bridge (ui/src/bridge), bundled into one script that sets `window.pageBridge`
// to its exports, for tests and benchmarks that call commands in the window's page exactly
// as the pages do, without going through a page's controls.
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

/** The script's text; `uiDir` holds the page's sources (default: this checkout's `ui`). */
export async function bridgeScript(uiDir = path.join(root, 'ui')) {
    // esbuild comes with the page's build tools.
    const esbuild = createRequire(path.join(uiDir, 'package.json'))('esbuild');
    const built = await esbuild.build({
        entryPoints: [path.join(uiDir, 'src/bridge/index.ts')],
        bundle: true,
        format: 'iife',
        globalName: 'pageBridge',
        target: 'chrome102',
        write: false,
    });
    return built.outputFiles[0].text;
}
