/*
 * Answers the device's HTTP API and plays the configured faults. connections_ hands each complete
 * request to handle, which may ignore or delay it; respond then picks a faulty or a real response,
 * and answer works out the real one from token, route and method table. login issues the tokens
 * that answer checks. Both kinds of restart close the listener and abort the sockets, and
 * listenAgain later returns to the remembered address and port; only a device restart also clears
 * the tokens.
 */
#include "http/http_front_end.h"

#include "http/routes.h"
#include "model/device_model.h"
#include "rpc/method_table.h"
#include "rpc/rpc_error.h"

#include <QTcpSocket>
#include <QTextStream>
#include <QTimer>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace nodeq_sim {
namespace {

constexpr char kJson[] = "application/json";
constexpr char kUnauthorizedText[] = "No autorizado (401): token ausente o inválido";
constexpr char kFault500Text[] = "Error interno del equipo (fallo simulado)";
constexpr char kNotEnvelopePage[] =
    "<!DOCTYPE html><html><head><title>502 Bad Gateway</title></head>"
    "<body><h1>502 Bad Gateway</h1><p>nginx</p></body></html>";
constexpr int kResetAfterMs = 100; // lets the half body reach the peer before the reset
constexpr int kRelistenRetryMs = 500;

Json failure(const std::string& text) {
    return {{"ok", false}, {"error", text}};
}

// Bytes that are not valid UTF-8 are replaced; by default dump would throw on them.
QByteArray text(const Json& envelope) {
    return QByteArray::fromStdString(envelope.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Closing with a zero linger time sends a reset instead of an orderly close.
void resetConnection(QTcpSocket* socket) {
    // The descriptor is -1 when the socket is already closed, and then there is nothing to set.
    // The option has to be in place before abort() closes the descriptor.
    const qintptr fd = socket->socketDescriptor();
    if (fd != -1) {
        // Lingering on, for 0 seconds.
        linger option{1, 0};
        ::setsockopt(static_cast<int>(fd), SOL_SOCKET, SO_LINGER,
                     reinterpret_cast<const char*>(&option), sizeof option);
    }
    socket->abort();
}

} // namespace

// An empty prefix selects every path. The comparison is plain text: "/api/a" matches "/api/a/b"
// and also "/api/ab".
bool HttpFaults::appliesTo(const QString& path) const {
    return pathPrefix.isEmpty() || path.startsWith(pathPrefix);
}

HttpFrontEnd::HttpFrontEnd(DeviceModel& model, const MethodTable& methods, HttpFaults faults,
                           QObject* parent)
    : QObject(parent), model_(model), methods_(methods), faults_(std::move(faults)),
      connections_(
          {[this](QTcpSocket* socket, const HttpRequest& request) { handle(socket, request); },
           [](HttpRequestReader::State state) {
               // The reader refuses a request as either TooLarge or Bad, so whatever is not
               // TooLarge gets 400.
               const bool tooLarge = state == HttpRequestReader::State::TooLarge;
               return responseBytes(
                   tooLarge ? 413 : 400, kJson,
                   text(failure(tooLarge ? "Petición demasiado grande" : "Petición HTTP inválida")),
                   false);
           }},
          this) {
    connect(&server_, &QTcpServer::newConnection, this, &HttpFrontEnd::accept);
    connect(&model_, &DeviceModel::restartBegan, this, &HttpFrontEnd::goSilent);
    connect(&model_, &DeviceModel::restartEnded, this, &HttpFrontEnd::comeBack);
    connect(&model_, &DeviceModel::networkRestartBegan, this, &HttpFrontEnd::stopServing);
    connect(&model_, &DeviceModel::networkRestartEnded, this, &HttpFrontEnd::listenAgain);
}

HttpFrontEnd::~HttpFrontEnd() = default;

bool HttpFrontEnd::listen(const QHostAddress& address, quint16 port, QString* error) {
    if (!server_.listen(address, port)) {
        if (error)
            *error = server_.errorString();
        return false;
    }
    // Keeps what was really bound: with port 0 the system picks a free one, and listenAgain must
    // come back on that same port.
    address_ = server_.serverAddress();
    port_ = server_.serverPort();
    return true;
}

void HttpFrontEnd::accept() {
    // One newConnection signal can stand for several waiting sockets, so all are taken.
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        // Sockets deleted since then have become null here; removing them keeps the list from
        // growing with every connection.
        sockets_.removeAll(nullptr);
        sockets_.append(socket);
        connections_.adopt(socket);
    }
}

// Applies the faults that concern when, or whether, a request is answered. Those that change the
// response are left to respond.
void HttpFrontEnd::handle(QTcpSocket* socket, const HttpRequest& request) {
    model_.note("webserver", DebugConsole::Level::Debug,
                request.method.toStdString() + " " + request.path.toStdString());
    const bool keepAlive = request.keepAlive();
    if (faults_.appliesTo(request.path)) {
        if (faults_.noAnswer) {
            HttpConnections::stopAnswering(socket);
            return;
        }
        if (faults_.delayMs > 0) {
            // Holds back later requests on this connection, so answers keep their order during the
            // delay.
            HttpConnections::setBusy(socket, true);
            // The request is captured by value because the reference ends with this call, and the
            // socket through a QPointer because it may be deleted before the timer fires.
            QTimer::singleShot(faults_.delayMs, this,
                               [this, guard = QPointer(socket), request, keepAlive] {
                                   if (!guard || guard->state() != QAbstractSocket::ConnectedState)
                                       return;
                                   // Cleared before responding, so that serveNext below can go on
                                   // with requests that were read during the delay. Without that
                                   // call they would wait until the peer sent more.
                                   HttpConnections::setBusy(guard, false);
                                   respond(guard, request, keepAlive);
                                   if (guard)
                                       connections_.serveNext(guard);
                               });
            return;
        }
    }
    respond(socket, request, keepAlive);
}

// The HTML page and the 500 are sent before answer is called, so under those faults the request
// has no effect on the device. With resetMidBody it is carried out and only its response is cut.
// If several are set, the first one tested wins.
void HttpFrontEnd::respond(QTcpSocket* socket, const HttpRequest& request, bool keepAlive) {
    const bool faulty = faults_.appliesTo(request.path);
    if (faulty && faults_.notEnvelope) {
        HttpConnections::send(
            socket, responseBytes(200, "text/html; charset=utf-8", kNotEnvelopePage, keepAlive),
            keepAlive);
        return;
    }
    if (faulty && faults_.http500) {
        HttpConnections::send(
            socket, responseBytes(500, kJson, text(failure(kFault500Text)), keepAlive), keepAlive);
        return;
    }
    const Answer a = answer(request);
    const QByteArray body = text(a.envelope);
    if (faulty && faults_.resetMidBody) {
        resetMidBody(socket, responseHead(a.status, kJson, body.size(), keepAlive), body);
        return;
    }
    HttpConnections::send(socket, responseBytes(a.status, kJson, body, keepAlive), keepAlive);
}

// The order of the checks decides the status: the login path comes first as it needs no token, and
// the token is checked before the route, so a caller without one gets 401 even for an unknown path
// under the API prefix.
HttpFrontEnd::Answer HttpFrontEnd::answer(const HttpRequest& request) {
    const std::string where = request.method.toStdString() + " " + request.path.toStdString();
    if (request.path == QLatin1String(kAuthPath)) {
        if (request.method != "POST")
            return {405, failure("Método no permitido: " + where)};
        return login(request);
    }
    if (!request.path.startsWith(QLatin1String(kApiPrefix)))
        return {404, failure("Ruta desconocida: " + where)};
    if (!tokens_.valid(request.header("x-token").toStdString()))
        return {401, failure(kUnauthorizedText)};

    const RoutedRequest routed = routeRequest(request);
    switch (routed.kind) {
    case RoutedRequest::Kind::NotFound:
        return {404, failure("Ruta desconocida: " + where)};
    case RoutedRequest::Kind::MethodNotAllowed:
        return {405, failure("Método no permitido: " + where)};
    case RoutedRequest::Kind::BadRequest:
        return {400, failure(routed.error)};
    case RoutedRequest::Kind::Call:
        break;
    }
    const RpcResult result = methods_.call(routed.method, routed.params);
    if (!result.ok)
        return {400, failure(result.error)};
    Json envelope = {{"ok", true}};
    // A method without a result gives just {"ok": true}, with no data member.
    if (!result.data.is_null())
        envelope["data"] = result.data;
    return {200, envelope};
}

HttpFrontEnd::Answer HttpFrontEnd::login(const HttpRequest& request) {
    Json body;
    try {
        body = parseBody(request.body);
    } catch (const RpcError& e) {
        return {400, failure(e.what())};
    }
    if (!body.is_object() || !body.contains("password") || !body["password"].is_string())
        return {400, failure("Falta el parámetro password")};
    // The password goes in as the bare params value, not inside an object. A failed call gives
    // 503, while a call that succeeds but reports an "error" in its data is a refused password and
    // gives 401.
    const RpcResult result = methods_.call("login", body["password"]);
    if (!result.ok)
        return {503, failure(result.error)};
    const std::string refusal = result.data.value("error", std::string());
    if (!refusal.empty()) {
        model_.note("webserver", DebugConsole::Level::Warning, "Acceso rechazado");
        return {401, failure(refusal)};
    }
    model_.note("webserver", DebugConsole::Level::Info, "Sesión iniciada");
    // The token comes from tokens_, where answer later looks it up, and not from the method's
    // result.
    return {200, {{"ok", true}, {"data", {{"token", tokens_.issue()}}}}};
}

// The head announces the full body length, so the peer can tell that the body is cut short. Of a
// 41-byte body 20 bytes are sent, and never fewer than 1.
void HttpFrontEnd::resetMidBody(QTcpSocket* socket, const QByteArray& head,
                                const QByteArray& body) {
    HttpConnections::stopAnswering(socket);
    socket->write(head);
    socket->write(body.left(std::max<qsizetype>(1, body.size() / 2)));
    // Pushes the bytes to the system now, since the later abort() discards whatever Qt still
    // buffers.
    socket->flush();
    QTimer::singleShot(kResetAfterMs, this, [guard = QPointer(socket)] {
        if (guard)
            resetConnection(guard);
    });
}

void HttpFrontEnd::goSilent() {
    tokens_.clear();
    stopServing();
}

void HttpFrontEnd::stopServing() {
    // Closed before the sockets are aborted, so that a client reconnecting at once is not
    // accepted.
    server_.close();
    for (const QPointer<QTcpSocket>& socket : sockets_) {
        if (socket)
            socket->abort();
    }
    sockets_.clear();
}

void HttpFrontEnd::comeBack() {
    tokens_.clear();
    listenAgain();
}

void HttpFrontEnd::listenAgain() {
    // Both kinds of restart and the retry timer end up here, so the server may already be
    // listening.
    if (server_.isListening())
        return;
    if (server_.listen(address_, port_))
        return;
    QTextStream(stderr) << "nodeq-sim: cannot listen again on port " << port_ << ": "
                        << server_.errorString() << ", retrying" << Qt::endl;
    // Tries again until the port is free. If a restart is running when the timer fires, this chain
    // stops, because the end of that restart calls listenAgain itself.
    QTimer::singleShot(kRelistenRetryMs, this, [this] {
        if (!model_.restarting() && !model_.networkRestarting())
            listenAgain();
    });
}

} // namespace nodeq_sim
