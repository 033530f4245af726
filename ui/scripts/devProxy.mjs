// Serves a freshly built page (ui/dist) next to a core running in serve mode, so the page
// can be tried in a browser without rebuilding the executable that packages it.
//
//   node scripts/devProxy.mjs http://127.0.0.1:CORE_PORT/TOKEN/ [--port N] [--dist DIR]
//
// Prints the address to open (same token). Files come from DIST; /api/* goes to the core
// with the Host and Origin the core expects. Loopback only.
/* global console, process, URL */
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const args = process.argv.slice(2);
const coreUrl = args.find((a) => a.startsWith('http://'));
if (coreUrl === undefined) {
    console.error(
        'usage: node scripts/devProxy.mjs http://127.0.0.1:PORT/TOKEN/ [--port N] [--dist DIR]',
    );
    process.exit(2);
}
const option = (name, fallback) => {
    const at = args.indexOf(name);
    return at >= 0 && args[at + 1] !== undefined ? args[at + 1] : fallback;
};
const core = new URL(coreUrl);
// The core's start address carries the token as its first path segment.
const token = core.pathname.split('/')[1] || (core.searchParams.get('token') ?? '');
const here = path.dirname(fileURLToPath(import.meta.url));
const dist = path.resolve(option('--dist', path.join(here, '..', 'dist')));
const port = Number(option('--port', '0'));

const TYPES = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.css': 'text/css; charset=utf-8',
    '.png': 'image/png',
    '.svg': 'image/svg+xml',
    '.json': 'application/json',
};

const server = http.createServer((req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    if (url.pathname.startsWith('/api/')) {
        const headers = { ...req.headers, host: core.host };
        if (headers.origin !== undefined) headers.origin = core.origin;
        delete headers.referer;
        const upstream = http.request(
            { host: core.hostname, port: core.port, method: req.method, path: req.url, headers },
            (answer) => {
                res.writeHead(answer.statusCode ?? 502, answer.headers);
                answer.pipe(res);
            },
        );
        upstream.on('error', (error) => {
            res.writeHead(502, { 'content-type': 'text/plain' });
            res.end(String(error));
        });
        req.pipe(upstream);
        return;
    }
    const relative =
        url.pathname === '/' ? 'index.html' : decodeURIComponent(url.pathname.slice(1));
    const file = path.resolve(dist, relative);
    if (
        !file.startsWith(dist + path.sep) ||
        !fs.existsSync(file) ||
        fs.statSync(file).isDirectory()
    ) {
        res.writeHead(404, { 'content-type': 'text/plain' });
        res.end('not found');
        return;
    }
    res.writeHead(200, { 'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
});

server.listen(port, '127.0.0.1', () => {
    const address = server.address();
    const actual = typeof address === 'object' && address !== null ? address.port : port;
    console.log(`http://127.0.0.1:${String(actual)}/?token=${token}`);
});
