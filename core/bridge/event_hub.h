#pragma once

#include "bridge/outcome.h"

#include <QObject>
#include <QString>

namespace ostrel {

// Carries events from commands to whoever shows them: the window's page, serve-mode
// event streams, batch output. Delivery follows the order of emit() calls.
class EventHub : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void emitEvent(const std::string& name, const Json& payload);

signals:
    // payloadJson is compact JSON text
    void eventEmitted(const QString& name, const QString& payloadJson);
};

} // namespace ostrel
