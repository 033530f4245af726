#pragma once

#include "http/http_connections.h"
#include "http/http_message.h"
#include "rpc/rpc_transport.h"
#include "thingsboard/jwt.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <list>
#include <memory>

class QTcpSocket;
class QTimer;

namespace nodeq_sim {

class DeviceModel;
class MethodTable;

struct TbSettings {
    QHostAddress address;
    quint16 port = 0;
    QString user;
    QString password;
    QString deviceId;
    int tokenTtlSecs = 9000;
    // HTTPS with this certificate (PEM, the server's first, then its chain) and private key
    // (PEM, unencrypted); plain HTTP when empty.
    QString tlsCertFile;
    QString tlsKeyFile;
};

// A stand-in for the ThingsBoard server that the device is connected to: the REST calls the
// configurator makes (login, two-way and one-way RPC to one device), with the server's status
// codes. RPCs reach the device through the method table; the device answers after the RPC
// faults' delay, or not at all, and the server gives up after the request's own timeout (504).
// While the device restarts, RPCs wait for it.
class TbFrontEnd : public QObject {
    Q_OBJECT
public:
    static constexpr std::uint64_t kDefaultTimeoutMs = 10000;

    TbFrontEnd(DeviceModel& model, const MethodTable& methods, TbSettings settings,
               RpcFaults faults, QObject* parent = nullptr);
    ~TbFrontEnd() override;

    // Loads the TLS certificate and key when asked for, then listens.
    bool listen(QString* error);
    QHostAddress address() const { return server_ ? server_->serverAddress() : QHostAddress(); }
    quint16 port() const { return server_ ? server_->serverPort() : 0; }
    bool tls() const { return !settings_.tlsCertFile.isEmpty(); }

private:
    struct Answer {
        int status = 200;
        QByteArray body; // JSON text, or empty
    };
    struct PendingRpc {
        QPointer<QTcpSocket> socket;
        bool keepAlive = true;
        bool twoWay = true;
        RpcRequest request;
        QTimer* limit = nullptr; // the request's timeout
        bool parked = false;     // waiting for the device to come back
    };
    using PendingList = std::list<std::shared_ptr<PendingRpc>>;

    void accept();
    void handle(QTcpSocket* socket, const HttpRequest& request);
    void send(QTcpSocket* socket, const Answer& answer, bool keepAlive);
    Answer login(const HttpRequest& request);
    // Answers at once (an error), or starts an RPC and answers later.
    std::optional<Answer> startRpc(QTcpSocket* socket, const HttpRequest& request, bool twoWay,
                                   const QString& deviceId);
    void deliver(const std::shared_ptr<PendingRpc>& rpc);
    void finish(const std::shared_ptr<PendingRpc>& rpc, const Answer& answer);

    DeviceModel& model_;
    const MethodTable& methods_;
    TbSettings settings_;
    RpcFaults faults_;
    JwtIssuer jwt_;
    std::unique_ptr<QTcpServer> server_; // a QSslServer for HTTPS
    PendingList pending_;
    HttpConnections connections_;
};

} // namespace nodeq_sim
