#pragma once

#include <coroutine>
#include <utility>

namespace ostrel {

// A one-time wake-up for one awaiting coroutine: fire() before or after `co_await x.wait()`,
// the coroutine continues exactly once. Not thread-safe; fire it from the awaiting thread,
// preferably through a queued connection so the coroutine does not resume inside the
// emitting object's own code.
class WakeSignal {
public:
    WakeSignal() = default;
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    void fire() {
        fired_ = true;
        if (auto waiter = std::exchange(waiter_, {}))
            waiter.resume();
    }
    bool fired() const { return fired_; }
    // Ready to be waited on again.
    void reset() { fired_ = false; }

    // The awaiter refers to this signal; coroutine machinery may copy the awaiter freely.
    auto wait() {
        struct Awaiter {
            WakeSignal* signal;
            bool await_ready() const noexcept { return signal->fired_; }
            void await_suspend(std::coroutine_handle<> waiter) noexcept {
                signal->waiter_ = waiter;
            }
            void await_resume() const noexcept {}
        };
        return Awaiter{this};
    }

private:
    bool fired_ = false;
    std::coroutine_handle<> waiter_;
};

} // namespace ostrel
