#include "ota/image_delivery.h"

#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <cstdio>

namespace ostrel {
namespace {

// Chunks handed to the socket ahead of what it has written out.
constexpr qint64 kChunksInFlight = 16;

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
      secretSegment_(randomSegment()), progress_(std::move(progress)),
      lastFailure_(QStringLiteral("No hubo conexión del dispositivo")) {
    server_.setMaxPendingConnections(128);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        if (!socket_ && !done_)
            acceptNext();
    });
}

ImageDelivery::~ImageDelivery() {
    if (socket_)
        socket_->abort();
    server_.close();
}

std::optional<QString> ImageDelivery::listen(const QHostAddress& local) {
    server_.setListenBacklogSize(128);
    if (!server_.listen(local, 0))
        return server_.errorString();
    localAddress_ = local.toString();
    return std::nullopt;
}

QString ImageDelivery::downloadUrl() const {
    return QStringLiteral("http://%1:%2/%3/%4")
        .arg(localAddress_)
        .arg(server_.serverPort())
        .arg(secretSegment_, fileName_);
}

void ImageDelivery::start() {
    if (server_.hasPendingConnections())
        acceptNext();
}

void ImageDelivery::acceptNext() {
    if (done_ || socket_)
        return;
    QTcpSocket* socket = server_.nextPendingConnection();
    if (!socket)
        return;
    socket_ = socket;
    requestLine_.clear();
    responding_ = false;
    ++connectionNumber_;
    std::fprintf(stderr, "[ota-server] conexión %d desde %s\n", connectionNumber_,
                 qPrintable(socket->peerAddress().toString()));
    connect(socket, &QTcpSocket::readyRead, this, &ImageDelivery::onReadable);
    connect(socket, &QTcpSocket::readChannelFinished, this, [this] {
        if (!responding_)
            beginResponse(); // the request ended with end of stream
    });
    connect(socket, &QTcpSocket::bytesWritten, this, [this](qint64 bytes) {
        if (!responding_)
            return;
        if (headLeft_ > 0) {
            const qint64 head = std::min(bytes, headLeft_);
            headLeft_ -= head;
            bytes -= head;
        }
        const qint64 before = written_;
        written_ += bytes;
        // One event per chunk written out completely, in chunk order.
        for (qint64 edge = (before / kChunkBytes + 1) * kChunkBytes; edge <= written_;
             edge += kChunkBytes) {
            progress_(edge, image_.size());
        }
        const bool lastChunkShort = image_.size() % kChunkBytes != 0;
        if (written_ == image_.size() && lastChunkShort && before < written_) {
            progress_(written_, image_.size());
        }
        if (written_ == image_.size()) {
            finish(true, {});
            return;
        }
        writeMore();
    });
    connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        if (responding_ && socket_)
            connectionFailed(socket_->errorString());
    });
    onReadable();
}

void ImageDelivery::onReadable() {
    if (!socket_ || responding_)
        return;
    while (socket_->bytesAvailable() > 0) {
        // Each read looks at up to one block; only the first line is kept, for the path.
        const QByteArray block = socket_->read(kChunkBytes);
        if (!requestLine_.contains('\n') && requestLine_.size() < kChunkBytes) {
            requestLine_ += block.left(kChunkBytes - requestLine_.size());
        }
        if (block.contains("\r\n\r\n")) {
            beginResponse();
            return;
        }
    }
}

bool ImageDelivery::requestTargetMatches(const QByteArray& requestBytes) const {
    const qsizetype end = requestBytes.indexOf('\n');
    if (end < 0)
        return false;
    const QList<QByteArray> parts = requestBytes.left(end).trimmed().split(' ');
    if (parts.size() < 2)
        return false;
    const QString expected = QStringLiteral("/%1/%2").arg(secretSegment_, fileName_);
    const QString target = QString::fromUtf8(parts[1]);
    return target == expected || QUrl::fromPercentEncoding(parts[1]) == expected;
}

void ImageDelivery::beginResponse() {
    if (!socket_ || responding_ || done_)
        return;
    if (!requestTargetMatches(requestLine_)) {
        // Not the device we told: no image, and this connection does not count.
        --connectionNumber_;
        QTcpSocket* stranger = socket_;
        socket_ = nullptr;
        stranger->disconnect(this);
        stranger->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        stranger->disconnectFromHost();
        connect(stranger, &QTcpSocket::disconnected, stranger, &QObject::deleteLater);
        acceptNext();
        return;
    }
    responding_ = true;
    queued_ = 0;
    written_ = 0;
    const QByteArray head = responseHead(image_.size());
    headLeft_ = head.size();
    if (socket_->write(head) != head.size()) {
        connectionFailed(socket_->errorString());
        return;
    }
    writeMore();
}

void ImageDelivery::writeMore() {
    if (!socket_)
        return;
    while (queued_ < image_.size() && queued_ - written_ < kChunksInFlight * kChunkBytes) {
        const qint64 length = std::min(kChunkBytes, qint64(image_.size()) - queued_);
        if (socket_->write(image_.constData() + queued_, length) != length) {
            connectionFailed(socket_->errorString());
            return;
        }
        queued_ += length;
    }
    if (image_.isEmpty() && headLeft_ == 0)
        finish(true, {});
}

void ImageDelivery::connectionFailed(const QString& error) {
    if (done_)
        return;
    lastFailure_ = error;
    if (QTcpSocket* failed = socket_) {
        socket_ = nullptr;
        failed->disconnect(this);
        failed->abort();
        failed->deleteLater();
    }
    responding_ = false;
    if (connectionNumber_ >= kMaxConnections) {
        finish(false, lastFailure_);
        return;
    }
    acceptNext();
}

void ImageDelivery::finish(bool delivered, const QString& failure) {
    if (done_)
        return;
    done_ = true;
    if (QTcpSocket* s = socket_) {
        // Let the last bytes reach the device: unread input would make the close a reset,
        // and the socket outlives this server until the device has closed its side.
        socket_ = nullptr;
        s->disconnect(this);
        s->setParent(nullptr);
        s->readAll();
        connect(s, &QTcpSocket::readyRead, s, [s] { s->readAll(); });
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        QTimer::singleShot(30000, s, &QObject::deleteLater);
        s->disconnectFromHost();
    }
    server_.close();
    emit finished(delivered, failure);
}

} // namespace ostrel
