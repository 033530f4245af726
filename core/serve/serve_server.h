#pragma once

#include "bridge/argument_limits.h"
#include "bridge/command_registry.h"
#include "bridge/event_hub.h"
#include "net/stream_socket.h"
#include "platform/platform_services.h"
#include "serve/http_request.h"

#include <QPointer>
#include <QUrl>

namespace ostrel {

// Serves the packaged page and the command bridge to a browser on this computer only.
//
//   GET  /{token}/...           the page's files, under the token as a capability path
//   POST /api/invoke/{command}  body: JSON arguments; answer: the result envelope
//   POST /api/platform/{op}     the credential store (secret_get, secret_set, secret_delete)
//   GET  /api/events?token=…    Server-Sent Events, data {"event": name, "payload": ...}
//
// Every request needs the per-run token (Authorization: Bearer for the API) and a Host and
// Origin naming the address served; anything else is refused with 403 as soon as its head
// is complete, before any of its body is read. No cookie is ever set: a browser would send it
// to every port of 127.0.0.1, that is to any other local server the user visits.
class ServeServer : public QObject {
    Q_OBJECT
public:
    // Body limits by route. A firmware image travels as a JSON array of numbers, at most
    // 4 characters per byte ("255,"): room for the largest image the commands take. Other
    // commands carry configurations, log entries or an exported text file.
    static constexpr qsizetype kMaxFirmwareCallBytes = 4 * kMaxFirmwareImageBytes + 64 * 1024;
    static constexpr qsizetype kMaxCallBytes = 32LL * 1024 * 1024;
    static constexpr qsizetype kMaxPlatformCallBytes = 64 * 1024;
    // Connections held at once; past it, a refused one goes, else the oldest one still
    // without a request head (strangers before the page's idle connections).
    static constexpr int kMaxConnections = 64;
    // A connection must complete each request head within this time (idle ones included).
    static constexpr int kHeadTimeoutMs = 10000;
    /** A connection younger than this that has not sent a head yet is taken as one on its way. */
    static constexpr int kFreshConnectionMs = 2000;

    ServeServer(CommandRegistry& registry, PlatformServices& platform, EventHub& events,
                QObject* parent = nullptr);

    // Listens on 127.0.0.1:port (0: a free port chosen by the system).
    bool listen(quint16 port, QString* error);
    quint16 port() const { return server_.serverPort(); }
    const QByteArray& token() const { return token_; }
    // The address to open: http://127.0.0.1:PORT/{token}/
    QUrl startUrl() const;
    int connectionCount() const { return int(connections_.size()); }

    class Connection;

private:
    void accept(qintptr descriptor);
    void serveNext(Connection* c);
    bool admitHead(Connection* c);
    void handle(Connection* c, HttpRequest request);
    bool sameHostAndOrigin(const HttpRequest& request) const;
    bool authorised(const HttpRequest& request) const;
    void startEventStream(Connection* c);
    void dropConnection(Connection* c);
    Connection* evictionCandidate() const;
    QCoro::Task<> answerCall(QPointer<Connection> c, bool isPlatform, std::string name,
                             QByteArray body, bool keepAlive);

    CommandRegistry& registry_;
    PlatformServices& platform_;
    EventHub& events_;
    DescriptorServer server_;
    QByteArray token_;
    std::vector<Connection*> connections_;
};

} // namespace ostrel
