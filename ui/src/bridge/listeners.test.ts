import { describe, expect, it, vi } from 'vitest';
import { ListenerRegistry } from './listeners';

describe('ListenerRegistry', () => {
    it('runs onFirst and onLast as the whole set of listeners fills and empties', () => {
        const onFirst = vi.fn();
        const onLast = vi.fn();
        const registry = new ListenerRegistry(onFirst, onLast);

        const offA = registry.add('a', () => undefined);
        const offB = registry.add('b', () => undefined);
        expect(onFirst).toHaveBeenCalledOnce();
        offA();
        offA();
        expect(onLast).not.toHaveBeenCalled();
        expect(registry.size).toBe(1);
        offB();
        expect(onLast).toHaveBeenCalledOnce();
        registry.add('a', () => undefined);
        expect(onFirst).toHaveBeenCalledTimes(2);
    });

    it('delivers the same function twice when added twice, and removes one at a time', () => {
        const registry = new ListenerRegistry();
        const handler = vi.fn();
        const off = registry.add('a', handler);
        registry.add('a', handler);

        registry.dispatch('a', 1);
        off();
        registry.dispatch('a', 2);

        expect(handler.mock.calls).toEqual([[1], [1], [2]]);
    });

    it('does not call a handler that an earlier handler removed during the same event', () => {
        const registry = new ListenerRegistry();
        const later = vi.fn();
        let offLater: () => void = () => undefined;
        registry.add('a', () => {
            offLater();
        });
        offLater = registry.add('a', later);
        const added = vi.fn();
        registry.add('a', () => {
            registry.add('a', added);
        });

        registry.dispatch('a', 1);

        expect(later).not.toHaveBeenCalled();
        // A handler added during an event first hears the next one.
        expect(added).not.toHaveBeenCalled();
    });
});
