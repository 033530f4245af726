import type { EventHandler } from './types';

interface Subscription {
    readonly handler: EventHandler;
}

/**
 * Handlers per event name. `onFirst` runs when the first handler of any event is
 * added, `onLast` when the last one leaves, so a transport can hold its event
 * stream open only while someone listens.
 */
export class ListenerRegistry {
    private readonly byEvent = new Map<string, Set<Subscription>>();
    private count = 0;

    constructor(
        private readonly onFirst: () => void = () => undefined,
        private readonly onLast: () => void = () => undefined,
    ) {}

    get size(): number {
        return this.count;
    }

    add(event: string, handler: EventHandler): () => void {
        // A record per call, so the same function added twice is delivered twice
        // and each unsubscribe removes only its own subscription.
        const subscription: Subscription = { handler };
        let set = this.byEvent.get(event);
        if (set === undefined) {
            set = new Set();
            this.byEvent.set(event, set);
        }
        set.add(subscription);
        this.count += 1;
        if (this.count === 1) {
            this.onFirst();
        }
        let active = true;
        return () => {
            if (!active) {
                return;
            }
            active = false;
            const current = this.byEvent.get(event);
            current?.delete(subscription);
            if (current?.size === 0) {
                this.byEvent.delete(event);
            }
            this.count -= 1;
            if (this.count === 0) {
                this.onLast();
            }
        };
    }

    dispatch(event: string, payload: unknown): void {
        const set = this.byEvent.get(event);
        if (set === undefined) {
            return;
        }
        // Iterate over a copy: a handler may unsubscribe itself or others.
        for (const subscription of [...set]) {
            if (!set.has(subscription)) {
                continue;
            }
            try {
                subscription.handler(payload);
            } catch (error) {
                // One failing handler must not keep the event from the others.
                console.error(`Error en el receptor del evento "${event}"`, error);
            }
        }
    }
}
