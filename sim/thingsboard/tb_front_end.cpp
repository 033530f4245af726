/*
 * Answers a login call and RPC calls to one device over HTTP or HTTPS. handle() routes each
 * request: logins and errors are answered at once, while an accepted RPC becomes an entry in
 * pending_ and its socket stays busy until finish() replies. In between, deliver() runs the
 * method, or parks the entry while the model restarts, and the entry's own timer may finish it
 * first with 504. Whichever path reaches finish() first removes the entry, and callbacks that come
 * later find it gone.
 */
#include "thingsboard/tb_front_end.h"

#include "model/device_model.h"
#include "rpc/json_text.h"
#include "rpc/method_table.h"

#include <QDateTime>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>

namespace nodeq_sim {
namespace {

using Level = DebugConsole::Level;

constexpr char kJson[] = "application/json";
constexpr char kLoginPath[] = "/api/auth/login";
constexpr char kTwoWayPrefix[] = "/api/plugins/rpc/twoway/";
constexpr char kOneWayPrefix[] = "/api/plugins/rpc/oneway/";

// The server's error body: {"status", "message", "errorCode", "timestamp"}.
QByteArray errorBody(int status, const std::string& message, int errorCode) {
    return jsonText(Json{{"status", status},
                         {"message", message},
                         {"errorCode", errorCode},
                         {"timestamp", QDateTime::currentMSecsSinceEpoch()}});
}

// Error codes of the server's error bodies.
constexpr int kGeneral = 2, kAuthentication = 10, kTokenExpired = 11, kBadRequest = 31,
              kNotFound = 32;

// Compared in time independent of where the texts differ.
bool sameText(const QString& a, const QString& b) {
    const QByteArray x = a.toUtf8(), y = b.toUtf8();
    // Unequal lengths seed diff with 1, and the loop can only add bits, so the result stays false
    // even if the common part matches: "ab" against "abc" ends with diff 1.
    unsigned char diff = x.size() == y.size() ? 0 : 1;
    for (qsizetype i = 0; i < std::min(x.size(), y.size()); ++i)
        diff |= static_cast<unsigned char>(x[i] ^ y[i]);
    return diff == 0;
}

Json parseJson(const QByteArray& text) {
    return parseJsonText(text);
}

// The server side of TLS: the certificate chain and its private key from PEM files.
std::optional<QSslConfiguration> serverTls(const TbSettings& settings, QString* error) {
    // On failure this returns nullopt and writes *error without a null check, so the caller must
    // pass a real string, as listen() does with its local one. FixedString takes the path
    // literally, even with characters such as * in it.
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(
        settings.tlsCertFile, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
    if (chain.isEmpty()) {
        *error = "no PEM certificate in " + settings.tlsCertFile;
        return std::nullopt;
    }
    QFile keyFile(settings.tlsKeyFile);
    if (!keyFile.open(QIODevice::ReadOnly)) {
        *error = "cannot read " + settings.tlsKeyFile + ": " + keyFile.errorString();
        return std::nullopt;
    }
    const QByteArray pem = keyFile.readAll();
    QSslKey key;
    // QSslKey has to be told the algorithm, so the same PEM text is tried with each until one
    // gives a non-null key. An encrypted key stays null throughout, because no passphrase is
    // passed.
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Ec, QSsl::Rsa, QSsl::Dsa}) {
        key = QSslKey(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull())
            break;
    }
    if (key.isNull()) {
        *error = "no unencrypted PEM private key in " + settings.tlsKeyFile;
        return std::nullopt;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone); // clients have no certificates
    return tls;
}

} // namespace

// connections_ gives readable requests to handle() and the rest to the second lambda, which
// answers 413 for TooLarge and 400 for any other state, without keep-alive. It is the last member
// declared, so it is built after, and destroyed before, the members that handle() uses.
TbFrontEnd::TbFrontEnd(DeviceModel& model, const MethodTable& methods, TbSettings settings,
                       RpcFaults faults, QObject* parent)
    : QObject(parent), model_(model), methods_(methods), settings_(std::move(settings)),
      faults_(std::move(faults)),
      connections_(
          {[this](QTcpSocket* socket, const HttpRequest& request) { handle(socket, request); },
           [](HttpRequestReader::State state) {
               const int status = state == HttpRequestReader::State::TooLarge ? 413 : 400;
               return responseBytes(status, kJson,
                                    errorBody(status, "Invalid request", kBadRequest), false);
           }},
          this) {
    // The RPCs that waited for the device reach it once it is back.
    connect(&model_, &DeviceModel::restartEnded, this, [this] {
        // The loop runs over a copy because deliver() can end in finish(), which removes the entry
        // from pending_ and would invalidate the iterator.
        const PendingList waiting = pending_;
        for (const auto& rpc : waiting) {
            if (rpc->parked) {
                // Cleared before the call, since deliver() sets it again if the model is
                // restarting once more, for example because of an RPC delivered earlier in this
                // loop.
                rpc->parked = false;
                deliver(rpc);
            }
        }
    });
}

TbFrontEnd::~TbFrontEnd() = default;

// Returns false when the TLS files cannot be used or the address cannot be bound; the reason is
// stored only if error is not null. With port 0 the system picks a free port, which port() then
// reports.
bool TbFrontEnd::listen(QString* error) {
    QString problem;
    if (tls()) {
        const std::optional<QSslConfiguration> configuration = serverTls(settings_, &problem);
        if (!configuration) {
            if (error)
                *error = problem;
            return false;
        }
        auto server = std::make_unique<QSslServer>();
        server->setSslConfiguration(*configuration);
        server_ = std::move(server);
    } else {
        server_ = std::make_unique<QTcpServer>();
    }
    // A connection is handed over once it is ready: at once for plain HTTP, after the
    // handshake for HTTPS (a failed handshake never reaches us).
    connect(server_.get(), &QTcpServer::pendingConnectionAvailable, this, &TbFrontEnd::accept);
    if (server_->listen(settings_.address, settings_.port))
        return true;
    if (error)
        *error = server_->errorString();
    return false;
}

void TbFrontEnd::accept() {
    // Drains the queue until it returns null, so one call may take several connections and a later
    // one may find none.
    while (QTcpSocket* socket = server_->nextPendingConnection())
        connections_.adopt(socket);
}

void TbFrontEnd::send(QTcpSocket* socket, const Answer& answer, bool keepAlive) {
    HttpConnections::send(socket, responseBytes(answer.status, kJson, answer.body, keepAlive),
                          keepAlive);
}

void TbFrontEnd::handle(QTcpSocket* socket, const HttpRequest& request) {
    const bool keepAlive = request.keepAlive();
    const QString& path = request.path;
    // Stays empty in one case only: startRpc() has accepted the RPC and finish() will reply later.
    std::optional<Answer> answer;
    const bool twoWay = path.startsWith(QLatin1String(kTwoWayPrefix));
    const bool oneWay = path.startsWith(QLatin1String(kOneWayPrefix));
    // The path is judged before the method, so a GET on the login path gets 405 but a GET on an
    // unknown path gets 404.
    if (path == QLatin1String(kLoginPath) || twoWay || oneWay) {
        if (request.method != "POST") {
            answer = Answer{405, errorBody(405, "Request method '" + request.method.toStdString() +
                                                    "' is not supported",
                                           kBadRequest)};
        } else if (path == QLatin1String(kLoginPath)) {
            answer = login(request);
        } else {
            // sizeof counts the terminating zero, hence the - 1. For the two-way prefix that is 25
            // - 1 = 24 characters skipped, so "/api/plugins/rpc/twoway/abc" leaves "abc".
            const QString deviceId =
                path.mid(qsizetype(twoWay ? sizeof kTwoWayPrefix : sizeof kOneWayPrefix) - 1);
            answer = startRpc(socket, request, twoWay, deviceId);
        }
    } else {
        answer = Answer{404, errorBody(404, "Not found: " + path.toStdString(), kNotFound)};
    }
    if (answer) {
        send(socket, *answer, keepAlive);
        return;
    }
    HttpConnections::setBusy(socket, true); // the RPC answers later
}

TbFrontEnd::Answer TbFrontEnd::login(const HttpRequest& request) {
    const Json body = parseJson(request.body);
    if (!body.is_object() || !body.contains("username") || !body["username"].is_string() ||
        !body.contains("password") || !body["password"].is_string())
        return {400, errorBody(400, "Invalid request body", kBadRequest)};
    const QString user = QString::fromStdString(body["username"].get<std::string>());
    const QString password = QString::fromStdString(body["password"].get<std::string>());
    // The single | evaluates both comparisons where || would skip the second, so neither the
    // timing nor the answer tells which of the two was wrong.
    if (!sameText(user, settings_.user) | !sameText(password, settings_.password))
        return {401, errorBody(401, "Invalid username or password", kAuthentication)};
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QByteArray token =
        jwt_.issue(user, JwtIssuer::Kind::Access, now, settings_.tokenTtlSecs);
    // Lives 604800 seconds, seven days, whatever tokenTtlSecs says. startRpc() does not accept it,
    // because checkAccess() asks for the access scope.
    const QByteArray refresh =
        jwt_.issue(user, JwtIssuer::Kind::Refresh, now, 7 * 24 * 3600);
    return {200, jsonText(Json{{"token", token.toStdString()},
                               {"refreshToken", refresh.toStdString()}})};
}

// Checks run in the order token, device id, body, timeout, and the first failure is returned as
// the answer. Nothing is queued until all have passed; from then on the return value is nullopt.
std::optional<TbFrontEnd::Answer> TbFrontEnd::startRpc(QTcpSocket* socket,
                                                       const HttpRequest& request, bool twoWay,
                                                       const QString& deviceId) {
    const QByteArray authorization = request.header("x-authorization");
    const QByteArray bearer = "Bearer ";
    if (!authorization.startsWith(bearer))
        return Answer{401, errorBody(401, "Authentication failed", kAuthentication)};
    switch (jwt_.checkAccess(authorization.mid(bearer.size()).trimmed(),
                             QDateTime::currentSecsSinceEpoch())) {
    case JwtIssuer::Check::Invalid:
        return Answer{401, errorBody(401, "Authentication failed", kAuthentication)};
    case JwtIssuer::Check::Expired:
        return Answer{401, errorBody(401, "Token has expired", kTokenExpired)};
    case JwtIssuer::Check::Valid:
        break;
    }
    if (deviceId != settings_.deviceId)
        return Answer{404, errorBody(404, "Device with id " + deviceId.toStdString() +
                                              " was not found",
                                     kNotFound)};

    std::string error;
    const Json body = parseJson(request.body);
    std::optional<RpcRequest> rpc = parseRpcRequest(body, error);
    if (!rpc)
        return Answer{400, errorBody(400, error, kBadRequest)};
    std::uint64_t timeoutMs = kDefaultTimeoutMs;
    // A missing or null timeout keeps the default of 10000 ms. Negative numbers, fractions and
    // strings, such as -1, 2.5 or "5", get 400.
    if (const auto t = body.find("timeout"); t != body.end() && !t->is_null()) {
        if (!t->is_number_unsigned() && !(t->is_number_integer() && t->get<long long>() >= 0))
            return Answer{400, errorBody(400, "timeout must be a whole number of ms", kBadRequest)};
        timeoutMs = t->get<std::uint64_t>();
    }

    // pending_ holds the lasting reference to the entry. The callbacks below capture weak
    // pointers, so one that fires after finish() gets null from lock() and does nothing.
    auto pending = std::make_shared<PendingRpc>();
    pending->socket = socket;
    pending->keepAlive = request.keepAlive();
    pending->twoWay = twoWay;
    pending->request = std::move(*rpc);
    pending->limit = new QTimer(this);
    pending->limit->setSingleShot(true);
    connect(pending->limit, &QTimer::timeout, this, [this, weak = std::weak_ptr(pending)] {
        if (auto rpc = weak.lock())
            finish(rpc, {504, errorBody(504, "Device did not answer within the timeout",
                                        kGeneral)});
    });
    // QTimer takes an int, so longer timeouts are capped at 2147483647 ms, about 24.8 days. The
    // clock starts before the fault delay and keeps running while the RPC is parked: with a
    // timeout of 1000 and a delay of 3000 the client gets 504 and the method is never called.
    pending->limit->start(int(std::min<std::uint64_t>(timeoutMs, INT32_MAX)));
    pending_.push_back(pending);

    const bool faulty = faults_.applyTo(pending->request.method);
    if (faulty && faults_.drop)
        return std::nullopt; // the device never answers: the timeout does
    const int delay = faulty ? faults_.delayMs : 0;
    // Even a delay of 0 goes through the event loop, so deliver() cannot run before handle() has
    // marked the socket busy.
    QTimer::singleShot(delay, this, [this, weak = std::weak_ptr(pending)] {
        if (auto rpc = weak.lock())
            deliver(rpc);
    });
    return std::nullopt;
}

void TbFrontEnd::deliver(const std::shared_ptr<PendingRpc>& rpc) {
    // Tested at delivery rather than on arrival, because a restart may begin during the fault
    // delay.
    if (model_.restarting()) {
        rpc->parked = true;
        return;
    }
    // The device takes the server's RPC over its MQTT link. Params stay off the console:
    // they may carry secrets.
    model_.note("mqtt", Level::Debug, "RPC ThingsBoard " + rpc->request.method);
    const RpcResult result = methods_.call(rpc->request.method, rpc->request.params);
    // A one-way call also waits for the method to run, but its result is dropped and the body is
    // empty. The status is 200 whatever the result; a two-way client has to read the outcome from
    // the body.
    finish(rpc, rpc->twoWay ? Answer{200, jsonText(rpcAnswer(result))} : Answer{200, {}});
}

void TbFrontEnd::finish(const std::shared_ptr<PendingRpc>& rpc, const Answer& answer) {
    // rpc must refer to a pointer the caller holds itself, not to the element inside pending_:
    // this removal may drop the list's last reference, and rpc is still used below.
    pending_.remove(rpc);
    rpc->limit->stop();
    // Deleted later, not here, because finish() may be running inside this timer's own timeout
    // signal.
    rpc->limit->deleteLater();
    QTcpSocket* socket = rpc->socket;
    // The client may have left in the meantime. That does not cancel an RPC: the method still runs
    // when its turn comes, and only the reply is dropped.
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    // The busy mark goes first and serveNext() comes last, so this reply is written before the
    // connection moves on.
    HttpConnections::setBusy(socket, false);
    send(socket, answer, rpc->keepAlive);
    connections_.serveNext(socket);
}

} // namespace nodeq_sim
