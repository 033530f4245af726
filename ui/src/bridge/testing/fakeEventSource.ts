/** Stands in for the browser's EventSource; each instance is kept for inspection. */
export class FakeEventSource {
    static instances: FakeEventSource[] = [];

    onmessage: ((message: MessageEvent<unknown>) => void) | null = null;
    closed = false;

    constructor(readonly url: string) {
        FakeEventSource.instances.push(this);
    }

    close(): void {
        this.closed = true;
    }

    /** Delivers one server-sent message with the given data text. */
    send(data: string): void {
        this.onmessage?.(new MessageEvent('message', { data }));
    }

    static open(): FakeEventSource[] {
        return FakeEventSource.instances.filter((source) => !source.closed);
    }
}
