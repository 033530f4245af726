#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <functional>

class QTcpSocket;

namespace ostrel {

// The one-file HTTP server a device downloads its firmware from. It lives for one update:
// up to four connections, each receiving the whole image from its first byte, the first
// complete delivery ending it with success. The download path carries a random segment, so
// only who was told the URL gets the image; other paths get a 404 and do not count.
class ImageDelivery : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxConnections = 4;
    static constexpr qint64 kChunkBytes = 4096;

    using Progress = std::function<void(qint64 sent, qint64 total)>;

    // `image` must outlive the delivery; it is sent straight from there.
    ImageDelivery(QByteArray image, QString fileName, Progress progress, QObject* parent = nullptr);
    ~ImageDelivery() override;

    // Listens on `local`, port chosen by the system. On failure returns the system's text.
    std::optional<QString> listen(const QHostAddress& local);
    // "http://{local address}:{port}/{random}/{file name}"
    QString downloadUrl() const;
    // Starts serving; `finished` tells the outcome.
    void start();

signals:
    void finished(bool delivered, const QString& failure);

private:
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
    QTcpServer server_;
    QString localAddress_;

    QPointer<QTcpSocket> socket_;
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
