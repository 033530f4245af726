#include "serve/serve_server.h"

#include "bridge/call_text.h"
#include "bridge/json_text.h"
#include "ui_files/ui_files.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTimer>

namespace ostrel {

// One accepted connection: its socket, request reader and what it is doing.
class ServeServer::Connection : public QObject {
public:
    explicit Connection(qintptr descriptor, QObject* parent)
        : QObject(parent), socket(new StreamSocket(descriptor, this)), headTimer(new QTimer(this)) {
        headTimer->setSingleShot(true);
    }
    StreamSocket* socket;
    QTimer* headTimer;     // runs while the connection owes a request head
    QElapsedTimer waiting; // since when it owes one
    HttpRequestReader reader;
    bool busy = false;      // a request is being answered
    bool streaming = false; // the connection carries the event stream
    bool closing = false;   // the last answer is written; nothing more is read
    bool refused = false;   // its request was refused; held only while the refusal is read
    bool admitted = false;  // a request of it has passed the checks
    bool waitingForHead() const { return !busy && !streaming && !closing; }
    void expectHead() {
        waiting.start();
        headTimer->start(kHeadTimeoutMs);
    }
};

namespace {

constexpr int kHeartbeatMs = 20000;
constexpr int kRefusalLingerMs = 2000;

// The phrase also serves as the plain-text body of refusals. A status not listed here reads
// "Error", so add new ones as they come into use.
const char* reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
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

// Said by every answer, page files and API answers alike. The page loads only its own files:
// scripts from them alone (no inline script, no eval); styles may be inline, as the editor
// writes its own style elements; images may be data: URLs (the editor's markers). Nothing may
// frame it, and no answer is read as another type than it says.
constexpr char kSecurityHeaders[] =
    "\r\nContent-Security-Policy: default-src 'self'; script-src 'self'; "
    "style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self'; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'"
    "\r\nX-Content-Type-Options: nosniff"
    "\r\nReferrer-Policy: no-referrer";

void writeResponse(StreamSocket* socket, int status, const QByteArray& contentType,
                   const QByteArray& body, bool keepAlive,
                   const QList<QByteArray>& extraHeaders = {}) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) +
                      "\r\nContent-Type: " + contentType +
                      "\r\nContent-Length: " + QByteArray::number(body.size()) +
                      "\r\nCache-Control: no-store" + kSecurityHeaders +
                      "\r\nConnection: " + (keepAlive ? "keep-alive" : "close") + "\r\n";
    for (const QByteArray& h : extraHeaders)
        head += h + "\r\n";
    head += "\r\n";
    socket->write(head + body);
}

// Goes over all bytes and gathers the differences instead of stopping at the first, so the time
// taken does not tell how much of a guess was right. One differing pair, such as 'a' ^ 'b' = 3,
// leaves diff nonzero for good.
bool sameSecret(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// The default depends on the version: HTTP/1.0 closes unless asked to stay open, HTTP/1.1 stays
// open unless asked to close.
bool wantsKeepAlive(const HttpRequest& request) {
    const QByteArray connection = request.header("connection").toLower();
    if (request.version == "HTTP/1.0")
        return connection.contains("keep-alive");
    return !connection.contains("close");
}

bool isInvokePath(const QString& path) {
    return path.startsWith(QLatin1String("/api/invoke/"));
}
bool isPlatformPath(const QString& path) {
    return path.startsWith(QLatin1String("/api/platform/"));
}

// The largest body a request to this route may carry.
qsizetype bodyLimit(const HttpRequest& head) {
    // Any other method gets a limit of 0, so a GET that declares a body is refused with 413, while
    // one without a body passes.
    if (head.method != "POST")
        return 0;
    // Must come before the general invoke test: these two paths match that prefix as well and
    // would be held to the smaller limit.
    if (head.path == QLatin1String("/api/invoke/rtu_ota_from_file") ||
        head.path == QLatin1String("/api/invoke/rtu_ota_legacy")) {
        return ServeServer::kMaxFirmwareCallBytes;
    }
    if (isInvokePath(head.path))
        return ServeServer::kMaxCallBytes;
    if (isPlatformPath(head.path))
        return ServeServer::kMaxPlatformCallBytes;
    return 0;
}

} // namespace

ServeServer::ServeServer(CommandRegistry& registry, PlatformServices& platform, EventHub& events,
                         QObject* parent)
    : QObject(parent), registry_(registry), platform_(platform), events_(events) {
    // 32 random bytes are filled as eight 32-bit words from the system's generator and become 64
    // hex digits, which need no escaping in a path, query or header.
    QByteArray random(32, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(random.data()),
                                          random.size() / sizeof(quint32));
    token_ = random.toHex();
    server_.setHandler([this](qintptr descriptor) { accept(descriptor); });
}

bool ServeServer::listen(quint16 port, QString* error) {
    if (server_.listen(QHostAddress::LocalHost, port))
        return true;
    if (error)
        *error = server_.errorString();
    return false;
}

// Call after listen() has succeeded, since port() then gives the real port even when 0 was asked
// for. The closing slash spares the browser the redirect in handle().
QUrl ServeServer::startUrl() const {
    return QUrl(
        QStringLiteral("http://127.0.0.1:%1/%2/").arg(port()).arg(QString::fromLatin1(token_)));
}

void ServeServer::accept(qintptr descriptor) {
    if (int(connections_.size()) >= kMaxConnections) {
        Connection* room = evictionCandidate();
        if (!room) {
            closeDescriptor(descriptor); // every one is answering or streaming
            return;
        }
        dropConnection(room);
    }
    auto* c = new Connection(descriptor, this);
    connections_.push_back(c);
    connect(c->headTimer, &QTimer::timeout, c, [this, c] { dropConnection(c); });
    connect(c->socket, &StreamSocket::closed, c, [this, c] { dropConnection(c); });
    connect(c->socket, &StreamSocket::readable, c, [this, c] {
        if (c->streaming || c->closing) {
            c->socket->takeInput(); // nothing more is read here
            return;
        }
        c->reader.feed(c->socket->takeInput());
        serveNext(c);
    });
    connect(c->socket, &StreamSocket::readEnded, c, [this, c] {
        // The client's side is closed: what it sent is all there is. An answer under way is
        // still written; otherwise the connection ends.
        if (c->streaming) {
            dropConnection(c);
            return;
        }
        if (!c->busy)
            serveNext(c);
        if (!c->busy && !c->closing) {
            c->closing = true;
            c->socket->closeWhenWritten();
        }
    });
    c->expectHead();
}

// The connection that makes room for a newcomer: a refused one first (it only lingers so that
// its refusal can be read), then the one that has owed a head the longest among those that
// never passed the checks and have owed it a while, then among the page's idle ones, and only
// then among the ones just opened: a browser opens several at once and sends their heads a
// moment later, and they must not push each other out. Connections at work are kept.
ServeServer::Connection* ServeServer::evictionCandidate() const {
    constexpr int kAtWork = 4;
    Connection* best = nullptr;
    auto rank = [](const Connection* c) {
        if (c->refused)
            return 0;
        if (!c->waitingForHead())
            return kAtWork;
        if (c->admitted)
            return 2;
        return c->waiting.elapsed() >= kFreshConnectionMs ? 1 : 3;
    };
    for (Connection* c : connections_) {
        const int r = rank(c);
        if (r == kAtWork)
            continue;
        if (!best || r < rank(best) ||
            (r == rank(best) && c->waiting.elapsed() > best->waiting.elapsed())) {
            best = c;
        }
    }
    return best;
}

// May be called more than once for a connection, as the timer, the socket and accept() can each
// ask for it; a c no longer in the list is ignored.
void ServeServer::dropConnection(Connection* c) {
    auto it = std::find(connections_.begin(), connections_.end(), c);
    if (it == connections_.end())
        return;
    connections_.erase(it);
    c->headTimer->stop();
    // Disconnected before abort(), so that a closed signal raised by it does not lead back here.
    c->socket->disconnect(c);
    c->socket->abort();
    // Deleted later because a caller further up the stack, such as a socket handler or
    // serveNext(), may still be using c.
    c->deleteLater();
}

// Looks at a complete head: refuses it (and the connection) or lets its body be read.
bool ServeServer::admitHead(Connection* c) {
    const HttpRequest& head = c->reader.head();
    int refusal = 0;
    if (!authorised(head)) {
        refusal = 403;
    } else if ((isInvokePath(head.path) || isPlatformPath(head.path)) && head.method != "POST") {
        refusal = 405;
    } else if (!c->reader.allowBody(bodyLimit(head))) {
        refusal = 413;
    }
    if (refusal == 0) {
        c->admitted = true;
        return true;
    }
    c->refused = true;
    c->closing = true;
    c->headTimer->stop();
    writeResponse(c->socket, refusal, "text/plain; charset=utf-8", reasonPhrase(refusal), false);
    c->socket->closeWhenWritten(kRefusalLingerMs);
    return false;
}

void ServeServer::serveNext(Connection* c) {
    while (!c->busy && !c->streaming && !c->closing && c->socket->isOpen()) {
        int status = 0;
        switch (c->reader.poll()) {
        case HttpRequestReader::State::NeedMore:
            if (c->socket->inputEnded()) {
                c->closing = true;
                c->socket->closeWhenWritten();
            }
            return;
        case HttpRequestReader::State::Head:
            if (!admitHead(c))
                return;
            c->headTimer->stop();
            continue;
        case HttpRequestReader::State::Bad:
            status = 400;
            break;
        case HttpRequestReader::State::TooLarge:
            status = 413;
            break;
        case HttpRequestReader::State::Ready:
            handle(c, c->reader.take());
            continue;
        }
        c->refused = true;
        c->closing = true;
        c->headTimer->stop();
        writeResponse(c->socket, status, "text/plain; charset=utf-8", reasonPhrase(status), false);
        c->socket->closeWhenWritten(kRefusalLingerMs);
        return;
    }
}

bool ServeServer::sameHostAndOrigin(const HttpRequest& request) const {
    const QByteArray origin = "http://127.0.0.1:" + QByteArray::number(port());
    if (request.header("host") != origin.mid(7))
        return false;
    // A missing Origin is accepted, since browsers leave it out of ordinary page loads; one that
    // is present must match.
    const QByteArray requestOrigin = request.header("origin");
    return requestOrigin.isEmpty() || requestOrigin == origin;
}

bool ServeServer::authorised(const HttpRequest& request) const {
    if (!sameHostAndOrigin(request))
        return false;
    const QByteArray auth = request.header("authorization");
    // A wrong bearer value is not refused at once: the page and event routes may still pass by
    // their own form of the token.
    if (auth.startsWith("Bearer ") && sameSecret(auth.mid(7).trimmed(), token_))
        return true;
    // Command calls must carry the token in their header.
    if (isInvokePath(request.path) || isPlatformPath(request.path))
        return false;
    // An EventSource cannot set headers: the stream takes the token from its query.
    if (request.path == QLatin1String("/api/events"))
        return sameSecret(request.query.queryItemValue("token").toLatin1(), token_);
    // The page's files live under the token: /{token} or /{token}/...
    const QByteArray& raw = request.rawPath;
    // The search starts at 1 to skip the leading slash. "/abc/x" gives slash = 4 and mid(1, 3) =
    // "abc"; "/abc" gives -1, and mid(1, -1) takes all the rest.
    const qsizetype slash = raw.indexOf('/', 1);
    return sameSecret(raw.mid(1, slash < 0 ? -1 : slash - 1), token_);
}

// Expects a request that admitHead() let through, so neither the token nor the body size is
// checked again.
void ServeServer::handle(Connection* c, HttpRequest request) {
    const bool keepAlive = wantsKeepAlive(request);
    const QString& path = request.path;
    const bool isInvoke = isInvokePath(path);
    const bool isPlatform = isPlatformPath(path);

    if (isInvoke || isPlatform) {
        // The search from 5 starts just past "/api/". In "/api/invoke/tb_login" it finds the slash
        // at 11, so the name starts at 12: "tb_login".
        std::string name = path.mid(path.indexOf('/', 5) + 1).toStdString();
        c->busy = true;
        c->socket->setReading(false); // the next request waits in the system's buffer
        // The command may outlast the connection, so the coroutine gets a QPointer, which turns
        // null when the connection is deleted.
        answerCall(QPointer(c), isPlatform, std::move(name), std::move(request.body), keepAlive);
        return;
    }
    if (path == QLatin1String("/api/events")) {
        startEventStream(c);
        return;
    }
    // Ends an answer written at once: the connection either owes a new head, with its time limit
    // restarted, or closes when the output is sent.
    auto finishAnswer = [this, c](bool keepAlive) {
        if (keepAlive && !c->socket->inputEnded()) {
            c->expectHead();
        } else {
            c->closing = true;
            c->socket->closeWhenWritten();
        }
    };
    if (request.method != "GET" && request.method != "HEAD") {
        writeResponse(c->socket, 405, "text/plain; charset=utf-8", reasonPhrase(405), false);
        finishAnswer(false);
        return;
    }
    // What follows the token segment names the file; "/{token}" alone becomes "/{token}/",
    // so that the page's relative addresses stay under the token.
    const QByteArray& raw = request.rawPath;
    const qsizetype slash = raw.indexOf('/', 1);
    if (slash < 0) {
        writeResponse(c->socket, 301, "text/plain; charset=utf-8", reasonPhrase(301), keepAlive,
                      {"Location: " + raw + '/'});
        finishAnswer(keepAlive);
        return;
    }
    // The token segment is cut off first and only the rest is decoded, so an encoded slash cannot
    // shift the cut. "/TOKEN/a%20b.js" asks for "/a b.js".
    auto file = readUiFile(QUrl::fromPercentEncoding(raw.mid(slash)));
    if (!file) {
        writeResponse(c->socket, 404, "text/plain; charset=utf-8", reasonPhrase(404), keepAlive);
        finishAnswer(keepAlive);
        return;
    }
    writeResponse(c->socket, 200, file->mimeType,
                  request.method == "HEAD" ? QByteArray() : file->data, keepAlive);
    finishAnswer(keepAlive);
}

// Name and body are taken by value, so they live in the coroutine while the command runs. A failed
// command is also answered with 200; its envelope carries the outcome.
QCoro::Task<> ServeServer::answerCall(QPointer<Connection> c, bool isPlatform, std::string name,
                                      QByteArray body, bool keepAlive) {
    Outcome outcome = co_await callWithArgumentsText(registry_, platform_, isPlatform,
                                                     std::move(name), std::move(body));
    if (!c || !c->socket->isOpen()) {
        co_return; // the browser went away; the command still ran to its end
    }
    const bool more = keepAlive && !c->socket->inputEnded();
    writeResponse(c->socket, 200, "application/json",
                  QByteArray::fromStdString(envelopeText(outcome)), keepAlive);
    // Cleared before serveNext(), whose loop does nothing while busy is set.
    c->busy = false;
    if (more) {
        c->expectHead();
        c->socket->setReading(true);
        // The next request may already be complete in the reader, and no further readable signal
        // would announce it.
        serveNext(c);
    } else {
        c->closing = true;
        c->socket->closeWhenWritten();
    }
}

void ServeServer::startEventStream(Connection* c) {
    c->streaming = true;
    StreamSocket* socket = c->socket;
    socket->write(QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                             "Cache-Control: no-store") +
                  kSecurityHeaders + "\r\nConnection: keep-alive\r\n\r\n: open\n\n");
    connect(&events_, &EventHub::eventEmitted, c,
            [socket](const QString& name, const QString& payloadJson) {
                const std::string data = R"({"event":)" + toJsonText(Json(name.toStdString())) +
                                         R"(,"payload":)" + payloadJson.toStdString() + "}";
                socket->write("data: " + QByteArray::fromStdString(data) + "\n\n");
            });
    auto* heartbeat = new QTimer(c);
    connect(heartbeat, &QTimer::timeout, c, [socket] { socket->write(": ping\n\n"); });
    heartbeat->start(kHeartbeatMs);
}

} // namespace ostrel
