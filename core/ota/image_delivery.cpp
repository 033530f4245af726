#include "ota/image_delivery.h"

#include <QRandomGenerator>
#include <QTimer>
#include <QUrl>
#include <cstdio>

namespace ostrel {
namespace {

// Chunks handed to the socket ahead of what it has written out.
constexpr qint64 kChunksInFlight = 16;
// Connections accepted while another one is served wait here; more are turned away.
constexpr std::size_t kMaxWaiting = 128;

// Sixteen bytes from the system's generator, filled as four 32-bit words, become 32 hex digits,
// which need no escaping in a URL path.
QString randomSegment() {
    QByteArray bytes(16, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()),
                                          bytes.size() / sizeof(quint32));
    return QString::fromLatin1(bytes.toHex());
}

QByteArray responseHead(qint64 length) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
           QByteArray::number(length) + "\r\nConnection: close\r\n\r\n";
}

} // namespace

ImageDelivery::ImageDelivery(QByteArray image, QString fileName, Progress progress, QObject* parent)
    : QObject(parent), image_(std::move(image)), fileName_(std::move(fileName)),
      secretSegment_(randomSegment()), progress_(std::move(progress)), headTimer_(new QTimer(this)),
      lastFailure_(QStringLiteral("No hubo conexión del dispositivo")) {
    server_.setMaxPendingConnections(128);
    server_.setHandler([this](qintptr descriptor) { takeDescriptor(descriptor); });
    connect(&server_, &QTcpServer::acceptError, this, [this] { acceptFailed(); });
    headTimer_->setSingleShot(true);
    connect(headTimer_, &QTimer::timeout, this, [this] {
        // No complete request in time: a silent caller (a port scan) does not count.
        if (socket_ && !responding_)
            dropStranger();
    });
}

ImageDelivery::~ImageDelivery() {
    // Nothing here is connected to the current socket's closed(), so the abort does not call back
    // into this half-destroyed object.
    if (socket_)
        socket_->abort();
    // Waiting descriptors have no StreamSocket yet, so nothing else would close them.
    for (qintptr d : waiting_)
        closeDescriptor(d);
    server_.close();
}

std::optional<QString> ImageDelivery::listen(const QHostAddress& local) {
    server_.setListenBacklogSize(128);
    if (!server_.listen(local, 0))
        return server_.errorString();
    localAddress_ = urlHost(local);
    return std::nullopt;
}

QString ImageDelivery::urlHost(const QHostAddress& address) {
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return address.toString();
    // The zone is taken off the copy because toString() would append it with a bare '%'. In a URL
    // that sign must be written "%25": fe80::1 with zone eth0 becomes [fe80::1%25eth0].
    QHostAddress bare(address);
    const QString zone = bare.scopeId();
    bare.setScopeId(QString());
    QString host = '[' + bare.toString();
    if (!zone.isEmpty())
        host += QStringLiteral("%25") + zone;
    return host + ']';
}

QString ImageDelivery::pathSegment(const QString& name) {
    // What a path segment holds as it is (RFC 3986 pchar): unreserved characters, which
    // toPercentEncoding keeps anyway, sub-delims, ":" and "@". Everything else as UTF-8 %XX.
    return QString::fromLatin1(QUrl::toPercentEncoding(name, "!$&'()*+,;=:@"));
}

QString ImageDelivery::downloadUrl() const {
    return QStringLiteral("http://%1:%2/%3/%4")
        .arg(localAddress_)
        .arg(server_.serverPort())
        .arg(secretSegment_, pathSegment(fileName_));
}

void ImageDelivery::start() {
    acceptNext();
}

void ImageDelivery::takeDescriptor(qintptr descriptor) {
    // The descriptor belongs to this object from here on, so a refused one must be closed.
    if (done_ || waiting_.size() >= kMaxWaiting) {
        closeDescriptor(descriptor);
        return;
    }
    waiting_.push_back(descriptor);
    if (!socket_)
        acceptNext();
}

void ImageDelivery::acceptFailed() {
    // The listener stops on an accept error; the failure is this connection's.
    if (done_)
        return;
    // A failed accept uses up one of the kMaxConnections, even while another connection is being
    // served.
    ++connectionNumber_;
    lastFailure_ = server_.errorString();
    std::fprintf(stderr, "[ota-server] conexión %d: %s\n", connectionNumber_,
                 qPrintable(lastFailure_));
    if (connectionNumber_ >= kMaxConnections) {
        finish(false, lastFailure_);
        return;
    }
    server_.resumeAccepting();
}

void ImageDelivery::acceptNext() {
    // Called after every change that may free the server; it does nothing while a connection is
    // current, so at most one is served at a time.
    if (done_ || socket_ || waiting_.empty())
        return;
    auto* socket = new StreamSocket(waiting_.front(), this);
    waiting_.pop_front();
    socket->setReadBlockSize(kChunkBytes);
    socket_ = socket;
    requestLine_.clear();
    responding_ = false;
    ++connectionNumber_;
    std::fprintf(stderr, "[ota-server] conexión %d desde %s\n", connectionNumber_,
                 qPrintable(socket->peerAddress().toString()));
    connect(socket, &StreamSocket::readable, this, &ImageDelivery::onReadable);
    connect(socket, &StreamSocket::readEnded, this, [this] {
        if (!responding_)
            beginResponse(); // the request ended with end of stream
    });
    connect(socket, &StreamSocket::bytesWritten, this, [this](qint64 bytes) {
        if (!responding_)
            return;
        // The socket counts head and image bytes together, so the head is taken off first. With a
        // head of 120 bytes, a first signal of 5000 leaves 4880 image bytes.
        if (headLeft_ > 0) {
            const qint64 head = std::min(bytes, headLeft_);
            headLeft_ -= head;
            bytes -= head;
        }
        // The first edge is the next chunk end after what was already reported: with 4880 bytes
        // before, 4880 / 4096 + 1 = 2, so 8192.
        const qint64 before = written_;
        written_ += bytes;
        // One event per chunk written out completely, in chunk order.
        for (qint64 edge = (before / kChunkBytes + 1) * kChunkBytes; edge <= written_;
             edge += kChunkBytes) {
            progress_(edge, image_.size());
        }
        // An image that ends inside a chunk needs one more event: 10000 bytes report 4096, 8192
        // and then 10000. At 8192 bytes the loop has already reported the end.
        const bool lastChunkShort = image_.size() % kChunkBytes != 0;
        if (written_ == image_.size() && lastChunkShort && before < written_) {
            progress_(written_, image_.size());
        }
        // Written out means taken by the system, not received by the device, which is why finish()
        // keeps the socket alive for a while.
        if (written_ == image_.size()) {
            finish(true, {});
            return;
        }
        writeMore();
    });
    connect(socket, &StreamSocket::failed, this, [this](const QString& error) {
        if (responding_)
            connectionFailed(error);
        else
            dropStranger(); // gone before asking for anything
    });
    headTimer_->start(kHeadTimeoutMs);
}

void ImageDelivery::onReadable() {
    if (!socket_ || responding_)
        return;
    // Each read is one block of up to 4096 bytes; only the first line is kept, for the path.
    const QByteArray block = socket_->takeInput();
    if (!requestLine_.contains('\n') && requestLine_.size() < kChunkBytes)
        requestLine_ += block.left(kChunkBytes - requestLine_.size());
    if (block.contains("\r\n\r\n"))
        beginResponse();
}

bool ImageDelivery::requestTargetMatches(const QByteArray& requestBytes) const {
    const qsizetype end = requestBytes.indexOf('\n');
    if (end < 0)
        return false;
    // The target is the second word of the line. A line without its line feed, or with fewer than
    // two words, never matches, so beginResponse() treats that caller as a stranger.
    const QList<QByteArray> parts = requestBytes.left(end).trimmed().split(' ');
    if (parts.size() < 2)
        return false;
    QByteArray target = parts[1];
    // An absolute target ("http://host:port/…") names the same path after its authority.
    if (target.startsWith("http://")) {
        const qsizetype slash = target.indexOf('/', 7);
        target = slash < 0 ? QByteArray("/") : target.mid(slash);
    }
    // Only the random segment is checked; the file name after it is the device's business.
    return target.startsWith('/' + secretSegment_.toLatin1() + '/');
}

void ImageDelivery::dropStranger() {
    if (!socket_ || done_)
        return;
    // Not the device we told (or silent): no image, and this connection does not count.
    --connectionNumber_;
    headTimer_->stop();
    StreamSocket* stranger = socket_;
    socket_ = nullptr;
    responding_ = false;
    // Cut off before the 404 is written: its later signals would otherwise be taken for those of
    // the next connection, which shares the same counters.
    stranger->disconnect(this);
    if (stranger->isOpen()) {
        connect(stranger, &StreamSocket::closed, stranger, &QObject::deleteLater);
        stranger->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        stranger->closeWhenWritten(2000);
    } else {
        stranger->deleteLater();
    }
    acceptNext();
}

void ImageDelivery::beginResponse() {
    if (!socket_ || responding_ || done_)
        return;
    if (!requestTargetMatches(requestLine_)) {
        dropStranger();
        return;
    }
    headTimer_->stop();
    responding_ = true;
    // Counters restart for each connection, since a new attempt gets the image from its first
    // byte.
    queued_ = 0;
    written_ = 0;
    const QByteArray head = responseHead(image_.size());
    headLeft_ = head.size();
    socket_->write(head);
    writeMore();
}

void ImageDelivery::writeMore() {
    if (!socket_)
        return;
    // Tops up to about 64 KiB ahead of written_. The test comes before the chunk is added, so the
    // lead can reach 65535 + 4096 bytes. Without this limit the socket would buffer the whole
    // image at once.
    while (socket_ && queued_ < image_.size() &&
           queued_ - written_ < kChunksInFlight * kChunkBytes) {
        const qint64 length = std::min(kChunkBytes, qint64(image_.size()) - queued_);
        queued_ += length;
        socket_->write(image_.constData() + queued_ - length, length);
    }
    if (socket_ && image_.isEmpty() && headLeft_ == 0)
        finish(true, {});
}

void ImageDelivery::connectionFailed(const QString& error) {
    if (done_)
        return;
    lastFailure_ = error;
    headTimer_->stop();
    if (StreamSocket* failed = socket_) {
        socket_ = nullptr;
        // Disconnected first, so that the abort or a pending signal cannot report the same failure
        // twice.
        failed->disconnect(this);
        failed->abort();
        failed->deleteLater();
    }
    responding_ = false;
    // The count already includes this connection: the fourth counted failure ends the delivery
    // with its own error text.
    if (connectionNumber_ >= kMaxConnections) {
        finish(false, lastFailure_);
        return;
    }
    acceptNext();
}

void ImageDelivery::finish(bool delivered, const QString& failure) {
    if (done_)
        return;
    // Set before anything is closed, so a second call returns at once and finished() is emitted
    // only once.
    done_ = true;
    headTimer_->stop();
    if (StreamSocket* s = socket_) {
        // Let the last bytes reach the device: the socket outlives this server until the
        // device has closed its side (or 30 s), dropping what the device still sends.
        socket_ = nullptr;
        s->disconnect(this);
        s->setParent(nullptr);
        connect(s, &StreamSocket::closed, s, &QObject::deleteLater);
        s->closeWhenWritten(30000);
    }
    for (qintptr d : waiting_)
        closeDescriptor(d);
    waiting_.clear();
    server_.close();
    emit finished(delivered, failure);
}

} // namespace ostrel
