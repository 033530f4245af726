#include "serve/serve_server.h"

#include "bridge/json_text.h"
#include "ui_files/ui_files.h"

#include <QPointer>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>
#include <QVariant>

namespace ostrel {
namespace {

constexpr char kCookieName[] = "ostrel_token";
constexpr int kHeartbeatMs = 20000;

// Lives as a child of its socket: the request reader and what the connection is doing.
class Connection : public QObject {
public:
    explicit Connection(QTcpSocket* socket) : QObject(socket), reader(ServeServer::kMaxBodyBytes) {}
    HttpRequestReader reader;
    bool busy = false;      // a request is being answered
    bool streaming = false; // the connection carries the event stream
};

// The connection state of a socket accepted by this server.
Connection* connectionOf(QTcpSocket* socket) {
    return static_cast<Connection*>(socket->property("ostrelConnection").value<QObject*>());
}

const char* reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Payload Too Large";
    default:
        return "Error";
    }
}

void writeResponse(QTcpSocket* socket, int status, const QByteArray& contentType,
                   const QByteArray& body, bool keepAlive,
                   const QList<QByteArray>& extraHeaders = {}) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) +
                      "\r\nContent-Type: " + contentType +
                      "\r\nContent-Length: " + QByteArray::number(body.size()) +
                      "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff"
                      "\r\nConnection: " +
                      (keepAlive ? "keep-alive" : "close") + "\r\n";
    for (const QByteArray& h : extraHeaders)
        head += h + "\r\n";
    head += "\r\n";
    socket->write(head);
    socket->write(body);
    if (!keepAlive)
        socket->disconnectFromHost();
}

void writeText(QTcpSocket* socket, int status, bool keepAlive) {
    writeResponse(socket, status, "text/plain; charset=utf-8", reasonPhrase(status), keepAlive);
}

bool sameSecret(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

QByteArray cookieValue(const QByteArray& cookieHeader, const QByteArray& name) {
    for (const QByteArray& part : cookieHeader.split(';')) {
        const QByteArray item = part.trimmed();
        if (item.startsWith(name + '='))
            return item.mid(name.size() + 1);
    }
    return {};
}

bool wantsKeepAlive(const HttpRequest& request) {
    return request.header("connection").toLower() != "close";
}

} // namespace

ServeServer::ServeServer(CommandRegistry& registry, PlatformServices& platform, EventHub& events,
                         QObject* parent)
    : QObject(parent), registry_(registry), platform_(platform), events_(events) {
    QByteArray random(32, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(random.data()),
                                          random.size() / sizeof(quint32));
    token_ = random.toHex();
    connect(&server_, &QTcpServer::newConnection, this, &ServeServer::accept);
}

bool ServeServer::listen(quint16 port, QString* error) {
    if (server_.listen(QHostAddress::LocalHost, port))
        return true;
    if (error)
        *error = server_.errorString();
    return false;
}

QUrl ServeServer::startUrl() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/?token=%2")
                    .arg(port())
                    .arg(QString::fromLatin1(token_)));
}

void ServeServer::accept() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        socket->setProperty("ostrelConnection",
                            QVariant::fromValue<QObject*>(new Connection(socket)));
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            Connection* c = connectionOf(socket);
            if (c->streaming) {
                socket->readAll(); // nothing more is read on an event stream
                return;
            }
            c->reader.feed(socket->readAll());
            serveNext(socket);
        });
    }
}

void ServeServer::serveNext(QTcpSocket* socket) {
    Connection* c = connectionOf(socket);
    while (!c->busy && !c->streaming && socket->state() == QAbstractSocket::ConnectedState) {
        switch (c->reader.poll()) {
        case HttpRequestReader::State::NeedMore:
            return;
        case HttpRequestReader::State::Bad:
            writeText(socket, 400, false);
            return;
        case HttpRequestReader::State::TooLarge:
            writeText(socket, 413, false);
            return;
        case HttpRequestReader::State::Ready:
            handle(socket, c->reader.take());
            break;
        }
    }
}

bool ServeServer::authorised(const HttpRequest& request, bool headerOnly) const {
    const QByteArray origin = "http://127.0.0.1:" + QByteArray::number(port());
    if (request.header("host") != origin.mid(7))
        return false;
    const QByteArray requestOrigin = request.header("origin");
    if (!requestOrigin.isEmpty() && requestOrigin != origin)
        return false;

    const QByteArray auth = request.header("authorization");
    if (auth.startsWith("Bearer ") && sameSecret(auth.mid(7).trimmed(), token_))
        return true;
    if (headerOnly)
        return false;
    if (sameSecret(request.query.queryItemValue("token").toLatin1(), token_))
        return true;
    return sameSecret(cookieValue(request.header("cookie"), kCookieName), token_);
}

void ServeServer::handle(QTcpSocket* socket, HttpRequest request) {
    const bool keepAlive = wantsKeepAlive(request);
    const QString& path = request.path;
    const bool isInvoke = path.startsWith("/api/invoke/");
    const bool isPlatform = path.startsWith("/api/platform/");

    // Command calls must carry the token in their header: a cookie alone would let another
    // page of the same browser make calls in the user's name.
    if (!authorised(request, isInvoke || isPlatform)) {
        writeText(socket, 403, false);
        return;
    }
    if (isInvoke || isPlatform) {
        if (request.method != "POST") {
            writeText(socket, 405, keepAlive);
            return;
        }
        std::string name = path.mid(path.indexOf('/', 5) + 1).toStdString();
        connectionOf(socket)->busy = true;
        answerCall(QPointer(socket), isPlatform, std::move(name), std::move(request.body),
                   keepAlive);
        return;
    }
    if (path == "/api/events") {
        startEventStream(socket);
        return;
    }
    if (request.method != "GET" && request.method != "HEAD") {
        writeText(socket, 405, keepAlive);
        return;
    }
    auto file = readUiFile(path);
    if (!file) {
        writeText(socket, 404, keepAlive);
        return;
    }
    QList<QByteArray> extra;
    if (!request.query.queryItemValue("token").isEmpty()) {
        // Later requests of the page (scripts, styles) carry the token as a session cookie.
        extra << QByteArray("Set-Cookie: ") + kCookieName + '=' + token_ +
                     "; Path=/; HttpOnly; SameSite=Strict";
    }
    writeResponse(socket, 200, file->mimeType, request.method == "HEAD" ? QByteArray() : file->data,
                  keepAlive, extra);
}

QCoro::Task<> ServeServer::answerCall(QPointer<QTcpSocket> socket, bool isPlatform,
                                      std::string name, QByteArray body, bool keepAlive) {
    Outcome outcome;
    std::string parseError;
    auto args = body.trimmed().isEmpty()
                    ? std::optional<Json>(Json::object())
                    : parseJsonText(std::string_view(body.constData(), body.size()), &parseError);
    body.clear();
    if (!args) {
        outcome = Outcome::failure("Los argumentos no son JSON válido: " + parseError);
    } else if (isPlatform) {
        outcome = co_await platform_.run(std::move(name), std::move(*args));
    } else {
        outcome = co_await registry_.invoke(std::move(name), std::move(*args));
    }
    if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
        co_return; // the browser went away; the command still ran to its end
    }
    writeResponse(socket, 200, "application/json", QByteArray::fromStdString(envelopeText(outcome)),
                  keepAlive);
    if (Connection* c = connectionOf(socket)) {
        c->busy = false;
        if (keepAlive)
            serveNext(socket);
    }
}

void ServeServer::startEventStream(QTcpSocket* socket) {
    connectionOf(socket)->streaming = true;
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                  "Cache-Control: no-store\r\nConnection: keep-alive\r\n\r\n: open\n\n");
    connect(&events_, &EventHub::eventEmitted, socket,
            [socket](const QString& name, const QString& payloadJson) {
                const std::string data = R"({"event":)" + toJsonText(Json(name.toStdString())) +
                                         R"(,"payload":)" + payloadJson.toStdString() + "}";
                socket->write("data: " + QByteArray::fromStdString(data) + "\n\n");
            });
    auto* heartbeat = new QTimer(socket);
    connect(heartbeat, &QTimer::timeout, socket, [socket] { socket->write(": ping\n\n"); });
    heartbeat->start(kHeartbeatMs);
}

} // namespace ostrel
