#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <functional>
#include <utility>

namespace nodeq_sim {

// Answers of one RPC front end, sent in request order and each not before its delay is over:
// a delayed answer holds back those behind it. Due times are kept in nanoseconds, so that an
// answer leaves neither early nor a rounding step late.
template <typename Answer> class AnswerQueue {
public:
    // `send` sends one due answer; it returns false to stop sending for now (the link closed).
    explicit AnswerQueue(std::function<bool(Answer&)> send) : send_(std::move(send)) {
        clock_.start();
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { sendDue(); });
    }
    AnswerQueue(const AnswerQueue&) = delete;
    AnswerQueue& operator=(const AnswerQueue&) = delete;

    void push(Answer answer, int delayMs) {
        qint64 due = clock_.nsecsElapsed() + qint64(delayMs) * 1'000'000;
        if (!queued_.empty())
            due = std::max(due, queued_.back().dueNs);
        queued_.push_back({due, std::move(answer)});
        sendDue();
    }

    void clear() {
        queued_.clear();
        timer_.stop();
    }

private:
    struct Entry {
        qint64 dueNs = 0; // on clock_
        Answer answer;
    };

    void sendDue() {
        while (!queued_.empty() && queued_.front().dueNs <= clock_.nsecsElapsed()) {
            Entry next = std::move(queued_.front());
            queued_.pop_front();
            if (!send_(next.answer))
                return;
        }
        if (queued_.empty())
            return;
        // In whole milliseconds, rounded up; a timer that fires early arms itself again here.
        const qint64 waitNs = std::max<qint64>(0, queued_.front().dueNs - clock_.nsecsElapsed());
        timer_.start(int((waitNs + 999'999) / 1'000'000));
    }

    std::function<bool(Answer&)> send_;
    QElapsedTimer clock_;
    std::deque<Entry> queued_;
    QTimer timer_;
};

} // namespace nodeq_sim
