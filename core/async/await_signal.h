#pragma once

#include "async/wake_signal.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QObject>

namespace ostrel {

// Runs `start` and waits for `sender` to emit `signal`, which may even happen inside
// `start`. The coroutine resumes from the event loop, never inside the sender's own code,
// so it may delete the sender afterwards.
template <typename Sender, typename Signal, typename Start>
QCoro::Task<void> awaitSignal(Sender* sender, Signal signal, Start start) {
    WakeSignal done;
    const QMetaObject::Connection connection = QObject::connect(
        sender, signal, QCoreApplication::instance(), [&done] { done.fire(); },
        Qt::QueuedConnection);
    start();
    co_await done.wait();
    QObject::disconnect(connection);
}

} // namespace ostrel
