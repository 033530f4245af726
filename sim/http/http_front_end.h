#pragma once

#include "http/http_connections.h"
#include "http/http_message.h"
#include "http/token_store.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <nlohmann/json.hpp>

class QTcpSocket;

namespace nodeq_sim {

class DeviceModel;
class MethodTable;

using Json = nlohmann::json;

// Ways the HTTP API can misbehave on purpose, for tests and demonstrations. Each applies to
// every request whose path starts with `pathPrefix` (all requests when it is empty).
struct HttpFaults {
    bool http500 = false;      // answer HTTP 500 with a valid error envelope
    bool notEnvelope = false;  // answer HTTP 200 with an HTML page
    bool resetMidBody = false; // send half the body, then reset the connection
    bool noAnswer = false;     // read the request and never answer
    int delayMs = 0;           // wait this long before answering
    QString pathPrefix;

    bool appliesTo(const QString& path) const;
};

// The device's HTTP API: the endpoints of /api/v1 with the {ok, data, error} envelope, token
// sessions, HTTP/1.1 keep-alive. Each endpoint becomes one call of the RPC method table.
// While the device restarts it does not listen at all.
class HttpFrontEnd : public QObject {
    Q_OBJECT
public:
    HttpFrontEnd(DeviceModel& model, const MethodTable& methods, HttpFaults faults,
                 QObject* parent = nullptr);
    ~HttpFrontEnd() override;

    bool listen(const QHostAddress& address, quint16 port, QString* error);
    QHostAddress address() const { return address_; }
    quint16 port() const { return port_; }

private:
    struct Answer {
        int status = 200;
        Json envelope;
    };

    void accept();
    void handle(QTcpSocket* socket, const HttpRequest& request);
    void respond(QTcpSocket* socket, const HttpRequest& request, bool keepAlive);
    Answer answer(const HttpRequest& request);
    Answer login(const HttpRequest& request);
    void resetMidBody(QTcpSocket* socket, const QByteArray& head, const QByteArray& body);
    void goSilent();
    void comeBack();
    // Without touching the sessions (the network module restarts).
    void stopServing();
    void listenAgain();

    DeviceModel& model_;
    const MethodTable& methods_;
    HttpFaults faults_;
    TokenStore tokens_;
    QTcpServer server_;
    QHostAddress address_;
    quint16 port_ = 0;
    QList<QPointer<QTcpSocket>> sockets_;
    HttpConnections connections_;
};

} // namespace nodeq_sim
