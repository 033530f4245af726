/*
 * Feeds what each socket receives to its own request reader and passes complete requests to the
 * server's handler. The Connection hanging on the socket holds the reader and the two flags that
 * serveNext obeys: busy pauses the loop, silent ends it. Whoever clears busy must call serveNext,
 * as requests already read raise no new readyRead.
 */
#include "http/http_connections.h"

#include <QTcpSocket>
#include <QVariant>

namespace nodeq_sim {
namespace {

// Per-connection state, a child of its socket.
class Connection : public QObject {
public:
    explicit Connection(QTcpSocket* socket) : QObject(socket) {}
    HttpRequestReader reader;
    bool busy = false;   // an answer is pending
    bool silent = false; // nothing more is answered on this connection
};

constexpr char kConnectionProperty[] = "nodeqSimHttpConnection";

Connection* connectionOf(QTcpSocket* socket) {
    return static_cast<Connection*>(socket->property(kConnectionProperty).value<QObject*>());
}

} // namespace

HttpConnections::HttpConnections(Handlers handlers, QObject* parent)
    : QObject(parent), handlers_(std::move(handlers)) {}

void HttpConnections::adopt(QTcpSocket* socket) {
    // As a child of the socket, the state is deleted with it.
    socket->setProperty(kConnectionProperty, QVariant::fromValue<QObject*>(new Connection(socket)));
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        Connection* c = connectionOf(socket);
        if (c->silent) {
            socket->readAll();
            return;
        }
        c->reader.feed(socket->readAll());
        serveNext(socket);
    });
}

void HttpConnections::serveNext(QTcpSocket* socket) {
    Connection* c = connectionOf(socket);
    // Tested again on each pass, because the handler may have made the connection busy, silent or
    // closed.
    while (!c->busy && !c->silent && socket->state() == QAbstractSocket::ConnectedState) {
        const HttpRequestReader::State state = c->reader.poll();
        if (state == HttpRequestReader::State::NeedMore)
            return;
        if (state == HttpRequestReader::State::Ready) {
            handlers_.request(socket, c->reader.take());
            continue;
        }
        // No further request is read after a refused one, so the connection closes.
        send(socket, handlers_.refused(state), false);
        return;
    }
}

void HttpConnections::setBusy(QTcpSocket* socket, bool busy) {
    connectionOf(socket)->busy = busy;
}

void HttpConnections::stopAnswering(QTcpSocket* socket) {
    connectionOf(socket)->silent = true;
}

void HttpConnections::send(QTcpSocket* socket, const QByteArray& response, bool keepAlive) {
    socket->write(response);
    if (!keepAlive) {
        stopAnswering(socket);
        // Closes only after the written response has been sent.
        socket->disconnectFromHost();
    }
}

} // namespace nodeq_sim
