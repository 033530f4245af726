#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace nodeq_sim::test {

// Polls `condition` until it holds or `timeoutMs` pass; whether it held.
inline bool eventually(const std::function<bool()>& condition, int timeoutMs = 5000,
                       int stepMs = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
}

} // namespace nodeq_sim::test
