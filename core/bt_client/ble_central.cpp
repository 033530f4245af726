/*
 * Queues notifications per stream and lets one coroutine wait for them. push() and close() change
 * the stream at once but wake the reader through the event loop, and next() then looks at the
 * queue again. The fanout holds its streams weakly, so a stream ends with its last outside owner.
 */
#include "bt_client/ble_central.h"

#include "async/deadline.h"

#include <QCoreApplication>
#include <algorithm>
#include <limits>

namespace ostrel {

void BleNotificationStream::push(Notification notification) {
    if (closed_)
        return;
    queue_.push_back(std::move(notification));
    wakeReader();
}

void BleNotificationStream::close() {
    if (closed_)
        return;
    closed_ = true;
    wakeReader();
}

void BleNotificationStream::wakeReader() {
    if (auto reader = reader_) {
        // The lambda holds its own reference to the signal, as next() may have dropped reader_ by
        // the time it runs.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [reader] { reader->fire(); }, Qt::QueuedConnection);
    }
}

QCoro::Task<BleNotificationStream::Next> BleNotificationStream::next(QDeadlineTimer deadline) {
    auto self = shared_from_this(); // the reader keeps the stream alive while it waits
    for (;;) {
        // The queue comes first, so items received before a close or the deadline are still
        // delivered.
        if (!queue_.empty()) {
            Next item{Next::Item, std::move(queue_.front())};
            queue_.pop_front();
            co_return item;
        }
        if (closed_)
            co_return Next{Next::Closed, {}};
        if (deadline.hasExpired())
            co_return Next{Next::TimedOut, {}};
        const qint64 left = deadline.remainingTime();
        // A deadline without end reports -1 and becomes the longest wait an int can hold.
        const int ms = left < 0 ? std::numeric_limits<int>::max()
                                : int(std::min<qint64>(left, std::numeric_limits<int>::max()));
        auto reader = std::make_shared<WakeSignal>();
        reader_ = reader;
        co_await waitUntilFiredOr(*reader, ms);
        reader_.reset();
    }
}

std::shared_ptr<BleNotificationStream> BleStreamFanout::open() {
    std::erase_if(streams_, [](const auto& weak) { return weak.expired(); });
    auto stream = std::make_shared<BleNotificationStream>();
    streams_.push_back(stream);
    return stream;
}

void BleStreamFanout::push(const QBluetoothUuid& characteristic, const QByteArray& value) {
    for (const auto& weak : streams_) {
        if (auto stream = weak.lock())
            stream->push({characteristic, value});
    }
}

void BleStreamFanout::closeAll() {
    // The list is emptied first, so later pushes reach none of these streams.
    for (const auto& weak : std::exchange(streams_, {})) {
        if (auto stream = weak.lock())
            stream->close();
    }
}

} // namespace ostrel
