#pragma once

#include <coroutine>
#include <deque>
#include <memory>
#include <utility>

namespace ostrel {

// A mutex for coroutines on one thread: lock() waits without blocking the event loop, and
// waiters get the lock in the order they asked for it.
//
//     auto guard = co_await mutex.lock();   // held until `guard` goes away
class AsyncMutex {
public:
    class Guard {
    public:
        explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
        Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (mutex_)
                mutex_->unlock();
        }

    private:
        AsyncMutex* mutex_;
    };

    auto lock() {
        struct Awaiter {
            AsyncMutex* mutex;
            bool await_ready() {
                if (mutex->locked_)
                    return false;
                mutex->locked_ = true;
                return true;
            }
            void await_suspend(std::coroutine_handle<> waiter) {
                mutex->waiters_.push_back(waiter);
            }
            Guard await_resume() { return Guard(mutex); }
        };
        return Awaiter{this};
    }

    bool isLocked() const { return locked_; }

private:
    void unlock() {
        if (waiters_.empty()) {
            locked_ = false;
            return;
        }
        // Hand the lock straight to the next waiter: nobody can overtake it.
        auto next = waiters_.front();
        waiters_.pop_front();
        next.resume();
    }

    bool locked_ = false;
    std::deque<std::coroutine_handle<>> waiters_;
};

} // namespace ostrel
