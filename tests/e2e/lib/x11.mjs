// A very small X11 client over the display's Unix socket: enough to find the top-level window
// of a process, read its title and ask it to close the way a window manager does when the
// user clicks the close button (a WM_DELETE_WINDOW client message), and read the pixels it
// shows. No window manager runs
// under the test's Xvfb, so this is how the tests close the app's window.
import net from 'node:net';

const pad4 = (n) => (4 - (n % 4)) % 4;

const OP_GET_WINDOW_ATTRIBUTES = 3;
const OP_QUERY_TREE = 15;
const OP_INTERN_ATOM = 16;
const OP_GET_PROPERTY = 20;
const OP_SEND_EVENT = 25;
const OP_GET_INPUT_FOCUS = 43;
const OP_GET_GEOMETRY = 14;
const OP_GET_IMAGE = 73;
const Z_PIXMAP = 2;
const ATOM_ATOM = 4;
const ATOM_CARDINAL = 6;
const MAP_STATE_VIEWABLE = 2;
const CLIENT_MESSAGE = 33;

export class X11Connection {
    #socket;
    #buffer = Buffer.alloc(0);
    #sequence = 0;
    #pending = new Map();
    #setup = null;
    #closedError = null;
    root = 0;

    /** Connects to display `:N` (a local server that needs no authorisation, like our Xvfb). */
    static async open(display) {
        const match = /^:(\d+)(\.\d+)?$/.exec(display);
        if (!match) throw new Error(`not a local display: ${display}`);
        const conn = new X11Connection();
        await conn.#connect(`/tmp/.X11-unix/X${match[1]}`);
        return conn;
    }

    #connect(path) {
        return new Promise((resolve, reject) => {
            this.#setup = { resolve, reject };
            this.#socket = net.createConnection(path);
            this.#socket.on('data', (chunk) => this.#onData(chunk));
            this.#socket.on('error', (error) => this.#fail(error));
            this.#socket.on('close', () => this.#fail(new Error('X11 connection closed')));
            // Little-endian byte order, protocol 11.0, no authorisation.
            const request = Buffer.alloc(12);
            request.write('l', 0, 'latin1');
            request.writeUInt16LE(11, 2);
            request.writeUInt16LE(0, 4);
            this.#socket.write(request);
        });
    }

    #fail(error) {
        this.#closedError ??= error;
        if (this.#setup) {
            this.#setup.reject(error);
            this.#setup = null;
        }
        for (const { reject } of this.#pending.values()) reject(error);
        this.#pending.clear();
    }

    #onData(chunk) {
        this.#buffer = Buffer.concat([this.#buffer, chunk]);
        if (this.#setup) {
            if (this.#buffer.length < 8) return;
            const total = 8 + 4 * this.#buffer.readUInt16LE(6);
            if (this.#buffer.length < total) return;
            const reply = this.#buffer.subarray(0, total);
            this.#buffer = this.#buffer.subarray(total);
            const { resolve, reject } = this.#setup;
            this.#setup = null;
            if (reply[0] !== 1) {
                const reason = reply.subarray(8, 8 + reply[1]).toString('latin1');
                reject(
                    new Error(`X server refused the connection: ${reason || 'status ' + reply[0]}`),
                );
                return;
            }
            const vendorLength = reply.readUInt16LE(24);
            const formats = reply[29];
            this.root = reply.readUInt32LE(40 + vendorLength + pad4(vendorLength) + 8 * formats);
            resolve();
        }
        while (this.#buffer.length >= 32) {
            const kind = this.#buffer[0];
            const total = kind === 1 ? 32 + 4 * this.#buffer.readUInt32LE(4) : 32;
            if (this.#buffer.length < total) return;
            const packet = this.#buffer.subarray(0, total);
            this.#buffer = this.#buffer.subarray(total);
            if (kind > 1) continue; // an event; none is selected, so none matters
            const sequence = packet.readUInt16LE(2);
            // Requests without a reply that came before this one are done: the server
            // answers in order.
            for (const [s, w] of this.#pending) {
                if (s < sequence && w.noReply) {
                    this.#pending.delete(s);
                    w.resolve(null);
                }
            }
            const waiter = this.#pending.get(sequence);
            if (!waiter) continue;
            this.#pending.delete(sequence);
            if (kind === 0) {
                waiter.reject(new Error(`X11 error ${packet[1]} for request ${packet[10]}`));
            } else {
                waiter.resolve(Buffer.from(packet));
            }
        }
    }

    #send(opcode, data, extraByte = 0, expectReply = true) {
        if (this.#closedError) return Promise.reject(this.#closedError);
        const body = Buffer.concat([data, Buffer.alloc(pad4(data.length))]);
        const head = Buffer.alloc(4);
        head[0] = opcode;
        head[1] = extraByte;
        head.writeUInt16LE((4 + body.length) / 4, 2);
        this.#sequence = (this.#sequence + 1) & 0xffff;
        const sequence = this.#sequence;
        this.#socket.write(Buffer.concat([head, body]));
        return new Promise((resolve, reject) =>
            this.#pending.set(sequence, { resolve, reject, noReply: !expectReply }),
        );
    }

    static #u32(...values) {
        const b = Buffer.alloc(4 * values.length);
        values.forEach((v, i) => b.writeUInt32LE(v >>> 0, 4 * i));
        return b;
    }

    async internAtom(name) {
        const text = Buffer.from(name, 'latin1');
        const head = Buffer.alloc(4);
        head.writeUInt16LE(text.length, 0);
        const reply = await this.#send(OP_INTERN_ATOM, Buffer.concat([head, text]), 0);
        return reply.readUInt32LE(8);
    }

    async children(window) {
        const reply = await this.#send(OP_QUERY_TREE, X11Connection.#u32(window));
        const count = reply.readUInt16LE(16);
        return Array.from({ length: count }, (_, i) => reply.readUInt32LE(32 + 4 * i));
    }

    async isViewable(window) {
        const reply = await this.#send(OP_GET_WINDOW_ATTRIBUTES, X11Connection.#u32(window));
        return reply[26] === MAP_STATE_VIEWABLE;
    }

    /** The property's raw bytes (type 0: any), or null when the window does not have it. */
    async property(window, atom, type = 0) {
        const reply = await this.#send(
            OP_GET_PROPERTY,
            X11Connection.#u32(window, atom, type, 0, 1 << 20),
        );
        const format = reply[1];
        if (format === 0) return null;
        return reply.subarray(32, 32 + reply.readUInt32LE(16) * (format / 8));
    }

    async #cardinals(window, atom, type) {
        const value = await this.property(window, atom, type);
        if (!value) return [];
        return Array.from({ length: value.length / 4 }, (_, i) => value.readUInt32LE(4 * i));
    }

    /** Viewable top-level windows whose _NET_WM_PID is `pid`. */
    async windowsOfProcess(pid) {
        const pidAtom = await this.internAtom('_NET_WM_PID');
        const found = [];
        for (const window of await this.children(this.root)) {
            const pids = await this.#cardinals(window, pidAtom, ATOM_CARDINAL).catch(() => []);
            if (pids[0] === pid && (await this.isViewable(window).catch(() => false))) {
                found.push(window);
            }
        }
        return found;
    }

    /** The window's size. */
    async size(window) {
        const reply = await this.#send(OP_GET_GEOMETRY, X11Connection.#u32(window));
        return { width: reply.readUInt16LE(16), height: reply.readUInt16LE(18) };
    }

    /**
     * The window's pixels as the X server holds them: 0xRRGGBB numbers, row by row (a 24-bit
     * visual's 32-bit little-endian pixels, as Xvfb's default screen has).
     */
    async pixels(window) {
        const { width, height } = await this.size(window);
        // drawable, x, y (0, 0), width, height, plane mask (all planes)
        const head = Buffer.alloc(16);
        head.writeUInt32LE(window, 0);
        head.writeUInt16LE(width, 8);
        head.writeUInt16LE(height, 10);
        head.writeUInt32LE(0xffffffff, 12);
        const reply = await this.#send(OP_GET_IMAGE, head, Z_PIXMAP);
        const data = reply.subarray(32);
        const values = new Uint32Array(width * height);
        for (let i = 0; i < values.length; i++) values[i] = data.readUInt32LE(4 * i) & 0xffffff;
        return { width, height, values };
    }

    async title(window) {
        const value = await this.property(window, await this.internAtom('_NET_WM_NAME'));
        return value === null ? null : value.toString('utf8');
    }

    async supportsDelete(window) {
        const protocols = await this.#cardinals(
            window,
            await this.internAtom('WM_PROTOCOLS'),
            ATOM_ATOM,
        );
        return protocols.includes(await this.internAtom('WM_DELETE_WINDOW'));
    }

    /** Sends WM_DELETE_WINDOW, as a window manager does for the close button. */
    async requestClose(window) {
        const protocols = await this.internAtom('WM_PROTOCOLS');
        const deleteWindow = await this.internAtom('WM_DELETE_WINDOW');
        const event = Buffer.alloc(32);
        event[0] = CLIENT_MESSAGE;
        event[1] = 32; // format: 32-bit data
        event.writeUInt32LE(window, 4);
        event.writeUInt32LE(protocols, 8);
        event.writeUInt32LE(deleteWindow, 12);
        event.writeUInt32LE(0, 16); // CurrentTime
        // propagate = false, destination = the window, event mask = 0 (its owner gets it).
        const sent = this.#send(
            OP_SEND_EVENT,
            Buffer.concat([X11Connection.#u32(window, 0), event]),
            0,
            false,
        );
        // A round trip: the event's error, if any, arrives before its answer.
        await Promise.all([sent, this.#send(OP_GET_INPUT_FOCUS, Buffer.alloc(0))]);
    }

    close() {
        this.#closedError ??= new Error('X11 connection closed');
        this.#socket?.destroy();
    }
}
