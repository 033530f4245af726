#pragma once

#include "bridge/command_registry.h"
#include "bridge/event_hub.h"
#include "platform/platform_services.h"
#include "serve/http_request.h"

#include <QTcpServer>
#include <QUrl>

namespace ostrel {

// Serves the packaged page and the command bridge to a browser on this computer only.
//
//   GET  /...                   the page's files (token in the query or the session cookie)
//   POST /api/invoke/{command}  body: JSON arguments; answer: the result envelope
//   POST /api/platform/{op}     the credential store (secret_get, secret_set, secret_delete)
//   GET  /api/events            Server-Sent Events, data {"event": name, "payload": ...}
//
// Every request needs the per-run token (Authorization: Bearer for the API) and a Host and
// Origin naming the address served; anything else is refused with 403 before it runs.
class ServeServer : public QObject {
    Q_OBJECT
public:
    // A firmware image travels as a JSON array of numbers: up to ~4 bytes of text per byte.
    static constexpr qsizetype kMaxBodyBytes = 512LL * 1024 * 1024;

    ServeServer(CommandRegistry& registry, PlatformServices& platform, EventHub& events,
                QObject* parent = nullptr);

    // Listens on 127.0.0.1:port (0: a free port chosen by the system).
    bool listen(quint16 port, QString* error);
    quint16 port() const { return server_.serverPort(); }
    const QByteArray& token() const { return token_; }
    // The address to open, carrying the token.
    QUrl startUrl() const;

private:
    void accept();
    void serveNext(QTcpSocket* socket);
    void handle(QTcpSocket* socket, HttpRequest request);
    bool authorised(const HttpRequest& request, bool headerOnly) const;
    void startEventStream(QTcpSocket* socket);
    QCoro::Task<> answerCall(QPointer<QTcpSocket> socket, bool isPlatform, std::string name,
                             QByteArray body, bool keepAlive);

    CommandRegistry& registry_;
    PlatformServices& platform_;
    EventHub& events_;
    QTcpServer server_;
    QByteArray token_;
};

} // namespace ostrel
