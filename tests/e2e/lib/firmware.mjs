// Firmware images and the HTTP servers a simulated device downloads them from, for the
// end-to-end tests of firmware updates: a server that can be slow, stall or drop the link.
import http from 'node:http';

/** Bytes a server sends at a time. */
export const PIECE = 16 * 1024;

/** An image `kb` kilobytes long whose header names firmware `version` (the simulator reads it). */
export function firmwareImage(version, kb) {
    const bytes = Buffer.alloc(kb * 1024, 0x5a);
    bytes.write('NODEQFW', 0, 'latin1');
    bytes.writeUInt16LE(version, 7);
    return bytes;
}

/**
 * An HTTP server on 127.0.0.1 that serves `bytes` as `/{name}` in 16 KB pieces, `pauseMs`
 * apart. `attempts` plays each request in turn (the last entry repeats): after `stallAt` bytes
 * it sends nothing for `stallMs`; after `dropAt` bytes it resets the connection.
 * Resolves with { url, requests() (how many came), close() }.
 */
export async function startFirmwareServer(
    bytes,
    { pauseMs = 200, attempts = [{}], name = 'firmware.bin' } = {},
) {
    let requests = 0;
    const server = http.createServer((req, res) => {
        const plan = attempts[Math.min(requests, attempts.length - 1)];
        requests += 1;
        res.writeHead(200, {
            'Content-Type': 'application/octet-stream',
            'Content-Length': bytes.length,
        });
        let offset = 0;
        let stalled = false;
        const next = () => {
            if (res.destroyed) return;
            if (plan.stallAt !== undefined && offset >= plan.stallAt && !stalled) {
                stalled = true;
                setTimeout(next, plan.stallMs);
                return;
            }
            if (plan.dropAt !== undefined && offset >= plan.dropAt) {
                res.socket.resetAndDestroy();
                return;
            }
            if (offset >= bytes.length) {
                res.end();
                return;
            }
            res.write(bytes.subarray(offset, offset + PIECE));
            offset += PIECE;
            setTimeout(next, pauseMs);
        };
        next();
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    return {
        url: `http://127.0.0.1:${server.address().port}/${name}`,
        requests: () => requests,
        close() {
            server.closeAllConnections?.();
            server.close();
        },
    };
}
