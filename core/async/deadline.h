#pragma once

#include "async/await_signal.h"

#include <QTimer>

namespace ostrel {

// Waits until `wake` fires or `ms` milliseconds pass; true when it fired in time.
inline QCoro::Task<bool> waitUntilFiredOr(WakeSignal& wake, int ms) {
    if (wake.fired())
        co_return true;
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] {
        timedOut = true;
        wake.fire();
    });
    timer.start(ms);
    co_await wake.wait();
    co_return !timedOut;
}

// Resumes after `ms` milliseconds.
inline QCoro::Task<> sleepFor(int ms) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer); // a coarse timer may fire up to 5% early
    co_await awaitSignal(&timer, &QTimer::timeout, [&timer, ms] { timer.start(ms); });
}

} // namespace ostrel
