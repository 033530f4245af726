#pragma once

#include "http/http_message.h"

#include <QObject>
#include <functional>

class QTcpSocket;

namespace nodeq_sim {

// The connection handling that the simulator's HTTP servers (the device API and the
// ThingsBoard facade) share: each accepted socket gets a request reader; complete requests go
// to the server one at a time, in order (a busy connection keeps the next one until it is
// released); a malformed or oversized one gets the server's own answer for it and ends the
// connection. Input that arrives after a connection stopped answering is dropped.
class HttpConnections : public QObject {
public:
    struct Handlers {
        // One complete request.
        std::function<void(QTcpSocket*, const HttpRequest&)> request;
        // The whole response for a request the reader refused (Bad or TooLarge).
        std::function<QByteArray(HttpRequestReader::State)> refused;
    };

    explicit HttpConnections(Handlers handlers, QObject* parent = nullptr);

    // Takes an accepted socket: its requests are read and handed on from now.
    void adopt(QTcpSocket* socket);
    // Hands on the requests read and not yet handled, while the connection is free.
    void serveNext(QTcpSocket* socket);

    // An answer is pending: later requests wait.
    static void setBusy(QTcpSocket* socket, bool busy);
    // Nothing more is answered on this connection (it stays open).
    static void stopAnswering(QTcpSocket* socket);
    // Writes a response; a connection that is not kept alive then stops answering and closes.
    static void send(QTcpSocket* socket, const QByteArray& response, bool keepAlive);

private:
    Handlers handlers_;
};

} // namespace nodeq_sim
