#pragma once

#include <QObject>

namespace nodeq_sim {

// Turns SIGINT and SIGTERM into an orderly QCoreApplication::quit(): the handler only writes
// a byte to a pipe, the event loop does the rest.
class StopSignals : public QObject {
    Q_OBJECT
public:
    explicit StopSignals(QObject* parent = nullptr);
};

} // namespace nodeq_sim
