#pragma once

#include "bridge/command_registry.h"
#include "platform/platform_services.h"

#include <QFuture>
#include <QObject>

namespace ostrel {

class EventHub;

// The object the page reaches as "core" over QWebChannel. Calls answer with the JSON
// envelope {"ok": true, "result": ...} or {"ok": false, "error": "..."}.
class CoreChannel : public QObject {
    Q_OBJECT
public:
    CoreChannel(CommandRegistry& registry, PlatformServices& platform, EventHub& events,
                QObject* parent = nullptr);

    Q_INVOKABLE QFuture<QString> invoke(const QString& command, const QString& argsJson);
    Q_INVOKABLE QFuture<QString> platform(const QString& op, const QString& argsJson);

signals:
    void event(const QString& name, const QString& payloadJson);

private:
    QFuture<QString> start(bool isPlatform, const QString& name, const QString& argsJson);

    CommandRegistry& registry_;
    PlatformServices& platform_;
};

} // namespace ostrel
