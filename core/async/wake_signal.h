#pragma once

#include <coroutine>
#include <utility>

namespace ostrel {

// A one-time wake-up for one awaiting coroutine: fire() before or after the co_await, the
// coroutine continues exactly once. Not thread-safe; fire it from the awaiting thread,
// preferably through a queued connection so the coroutine does not resume inside the
// emitting object's own code.
class WakeSignal {
public:
    void fire() {
        fired_ = true;
        if (auto waiter = std::exchange(waiter_, {})) waiter.resume();
    }
    bool fired() const { return fired_; }

    bool await_ready() const noexcept { return fired_; }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { waiter_ = waiter; }
    void await_resume() const noexcept {}

private:
    bool fired_ = false;
    std::coroutine_handle<> waiter_;
};

} // namespace ostrel
