#pragma once

#include "bridge/command_registry.h"
#include "platform/platform_services.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QWebEnginePage>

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
    // A call whose large byte arguments the page keeps under `ticket`; `lengthsJson` names
    // them with their lengths ({"fileBytes": 16777216}), and the core reads them from the page.
    Q_INVOKABLE QFuture<QString> invokeWithBytes(const QString& command, const QString& argsJson,
                                                 int ticket, const QString& lengthsJson);
    Q_INVOKABLE QFuture<QString> platform(const QString& op, const QString& argsJson);
    // The page holds changes it has not applied: closing the window asks it first.
    Q_INVOKABLE void holdClose(bool held);
    // The page settled its changes after "window_close_requested": the window closes.
    Q_INVOKABLE void closeWindow();
    bool closeHeld() const { return closeHeld_; }

    // The page whose byte arguments invokeWithBytes reads.
    void setPage(QWebEnginePage* page) { page_ = page; }

signals:
    void event(const QString& name, const QString& payloadJson);
    void closeAgreed();

private:
    QFuture<QString> start(bool isPlatform, const QString& name, const QString& argsJson);

    CommandRegistry& registry_;
    PlatformServices& platform_;
    QPointer<QWebEnginePage> page_;
    bool closeHeld_ = false;
};

} // namespace ostrel
