#pragma once

#include "bridge/command_registry.h"
#include "bridge/event_hub.h"

#include <QObject>
#include <QThread>
#include <deque>
#include <functional>

namespace ostrel {

// Runs commands given as JSON lines {"command": name, "args": {...}} one after another,
// each to its end, and writes one JSON line per call ({"ok":..., "result"|"error"}) and one
// per event ({"event": name, "payload": ...}). Stops when the input ends and the last call
// has answered.
class BatchRunner : public QObject {
    Q_OBJECT
public:
    using LineWriter = std::function<void(const std::string&)>;

    BatchRunner(CommandRegistry& registry, EventHub& events, LineWriter write,
                QObject* parent = nullptr);

    // Queues one input line.
    void addLine(std::string line);
    // No more lines will come.
    void endOfInput();

signals:
    void finished();

private:
    QCoro::Task<> drain();

    CommandRegistry& registry_;
    LineWriter write_;
    std::deque<std::string> pending_;
    bool running_ = false;
    bool inputEnded_ = false;
};

// Reads standard input line by line on its own thread and hands the lines to a runner.
class StdinLineReader : public QThread {
    Q_OBJECT
public:
    using QThread::QThread;

signals:
    void lineRead(const QByteArray& line);
    void inputEnded();

protected:
    void run() override;
};

} // namespace ostrel
