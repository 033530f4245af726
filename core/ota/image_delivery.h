#pragma once

#include "net/stream_socket.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <deque>
#include <functional>

class QTimer;

namespace ostrel {

// The one-file HTTP server a device downloads its firmware from. It lives for one update:
// up to four connections, each receiving the whole image from its first byte, the first
// complete delivery ending it with success. The download path carries a random segment, so
// only who was told the URL gets the image; other paths get a 404 and do not count. Whatever
// follows that segment is not checked: a device may write the file name as it likes.
//
// Connections are plain sockets (StreamSocket): a device that ends its sending side after its
// request still receives the whole image. A connection that sends no complete request head
// within kHeadTimeoutMs is closed and, like a stranger, not counted; a failed accept counts as
// that connection's failure.
class ImageDelivery : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxConnections = 4;
    static constexpr qint64 kChunkBytes = 4096;
    static constexpr int kHeadTimeoutMs = 10000;

    using Progress = std::function<void(qint64 sent, qint64 total)>;

    // `image` must outlive the delivery; it is sent straight from there.
    ImageDelivery(QByteArray image, QString fileName, Progress progress, QObject* parent = nullptr);
    ~ImageDelivery() override;

    // Listens on `local`, port chosen by the system. On failure returns the system's text.
    std::optional<QString> listen(const QHostAddress& local);
    // "http://{local address}:{port}/{random}/{file name}", an IPv6 address in brackets, the
    // file name as a path segment
    QString downloadUrl() const;
    // `name` as one URL path segment: what a segment may not hold percent-encoded as UTF-8.
    static QString pathSegment(const QString& name);
    // Starts serving; `finished` tells the outcome.
    void start();
    // The address as a URL's host: an IPv6 address in brackets (its zone as "%25zone").
    static QString urlHost(const QHostAddress& address);

signals:
    void finished(bool delivered, const QString& failure);

private:
    void takeDescriptor(qintptr descriptor);
    void acceptFailed();
    void dropStranger();
    void acceptNext();
    void onReadable();
    void beginResponse();
    void writeMore();
    void connectionFailed(const QString& error);
    void finish(bool delivered, const QString& failure);
    bool requestTargetMatches(const QByteArray& requestLine) const;

    QByteArray image_;
    QString fileName_;
    QString secretSegment_;
    Progress progress_;
    DescriptorServer server_;
    QString localAddress_;        // as written in the URL
    std::deque<qintptr> waiting_; // accepted, not yet served

    QPointer<StreamSocket> socket_;
    QTimer* headTimer_ = nullptr;
    int connectionNumber_ = 0;
    QByteArray requestLine_; // the request's first line, as far as it came
    bool responding_ = false;
    qint64 queued_ = 0;   // image bytes handed to the socket
    qint64 written_ = 0;  // image bytes the socket wrote out
    qint64 headLeft_ = 0; // head bytes still to be written out
    QString lastFailure_;
    bool done_ = false;
};

} // namespace ostrel
