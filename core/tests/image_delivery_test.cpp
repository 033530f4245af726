#include "async/deadline.h"
#include "ota/image_delivery.h"

#include <QCoro/QCoroAbstractSocket>
#include <QTcpSocket>
#include <QUrl>
#include <gtest/gtest.h>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

QByteArray pattern(qsizetype size) {
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + 7) & 0xFF);
    return bytes;
}

struct Harness {
    explicit Harness(QByteArray image, QString name = QStringLiteral("firmware.bin"))
        : delivery(image, name,
                   [this](qint64 sent, qint64 total) { events.emplace_back(sent, total); }) {
        EXPECT_FALSE(delivery.listen(QHostAddress::LocalHost).has_value());
        QObject::connect(&delivery, &ImageDelivery::finished,
                         [this](bool ok, const QString& failure) {
                             finished = true;
                             delivered = ok;
                             this->failure = failure;
                         });
        delivery.start();
        const QUrl url(delivery.downloadUrl());
        port = quint16(url.port());
        path = url.path().toUtf8();
    }

    ImageDelivery delivery;
    std::vector<std::pair<qint64, qint64>> events;
    bool finished = false;
    bool delivered = false;
    QString failure;
    quint16 port = 0;
    QByteArray path;
};

// A downloader: sends the request in the given pieces, reads until the server closes.
QCoro::Task<QByteArray> download(quint16 port, std::vector<QByteArray> pieces,
                                 qint64 dropAfterBytes = -1) {
    QTcpSocket socket;
    socket.setReadBufferSize(64 * 1024); // read like a device: no faster than it consumes
    co_await qCoro(socket).connectToHost(QStringLiteral("127.0.0.1"), port);
    for (const QByteArray& piece : pieces) {
        socket.write(piece);
        socket.flush();
        co_await sleepFor(50);
    }
    QByteArray received;
    while (socket.state() == QAbstractSocket::ConnectedState || socket.bytesAvailable() > 0) {
        if (socket.bytesAvailable() == 0 && !co_await qCoro(socket).waitForReadyRead(5s))
            break;
        received += socket.readAll();
        if (dropAfterBytes >= 0 && received.size() >= dropAfterBytes) {
            socket.abort();
            break;
        }
    }
    co_return received;
}

QByteArray get(const QByteArray& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
}

QByteArray expectedResponse(const QByteArray& image) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
           QByteArray::number(image.size()) + "\r\nConnection: close\r\n\r\n" + image;
}

TEST(ImageDelivery, ServesTheImageInChunksWithProgress) {
    const QByteArray image = pattern(10000);
    Harness h(image);
    EXPECT_TRUE(h.path.endsWith("/firmware.bin"));
    EXPECT_EQ(h.path.split('/').size(), 3); // "", random segment, file name
    const QByteArray received = QCoro::waitFor(download(h.port, {get(h.path)}));
    EXPECT_EQ(received, expectedResponse(image));
    EXPECT_TRUE(h.finished && h.delivered);
    EXPECT_EQ(h.events, (std::vector<std::pair<qint64, qint64>>{
                            {4096, 10000}, {8192, 10000}, {10000, 10000}}));
}

TEST(ImageDelivery, RequestSplitAcrossReadsWaitsForALaterEnd) {
    const QByteArray image = pattern(5000);
    Harness h(image);
    // CR LF CR LF falls across two reads: no read contains it, so the server keeps reading
    // until one does.
    const QByteArray request = get(h.path);
    const QByteArray received = QCoro::waitFor(download(
        h.port, {request.left(request.size() - 1), request.right(1), "X-Late: 1\r\n\r\n"}));
    EXPECT_EQ(received, expectedResponse(image));
    EXPECT_TRUE(h.delivered);
}

TEST(ImageDelivery, EmptyImage) {
    Harness h(QByteArray{});
    const QByteArray received = QCoro::waitFor(download(h.port, {get(h.path)}));
    EXPECT_EQ(received, expectedResponse({}));
    EXPECT_TRUE(h.delivered);
    EXPECT_TRUE(h.events.empty());
}

TEST(ImageDelivery, SecondConnectionStartsFromTheFirstByte) {
    // Large enough that the first download cannot sit whole in the socket buffers.
    const QByteArray image = pattern(32 << 20);
    Harness h(image);
    QCoro::waitFor(download(h.port, {get(h.path)}, 20000)); // drops mid-body
    QCoro::waitFor(sleepFor(100));
    EXPECT_FALSE(h.finished);
    const size_t firstRun = h.events.size();
    const QByteArray received = QCoro::waitFor(download(h.port, {get(h.path)}));
    EXPECT_EQ(received, expectedResponse(image));
    EXPECT_TRUE(h.delivered);
    ASSERT_GT(h.events.size(), firstRun);
    EXPECT_EQ(h.events[firstRun].first, 4096);
    EXPECT_EQ(h.events.back().first, 32 << 20);
}

TEST(ImageDelivery, StrangersGetNothingAndDoNotCount) {
    const QByteArray image = pattern(100);
    Harness h(image);
    for (const QByteArray& path : {QByteArray("/firmware.bin"), QByteArray("/"),
                                   QByteArray("/00000000000000000000000000000000/firmware.bin")}) {
        const QByteArray received = QCoro::waitFor(download(h.port, {get(path)}));
        EXPECT_TRUE(received.startsWith("HTTP/1.1 404")) << path.toStdString();
    }
    for (int i = 0; i < 4; ++i)
        QCoro::waitFor(download(h.port, {"garbage\r\n\r\n"}));
    EXPECT_FALSE(h.finished);
    EXPECT_EQ(QCoro::waitFor(download(h.port, {get(h.path)})), expectedResponse(image));
    EXPECT_TRUE(h.delivered);
}

TEST(ImageDelivery, FourFailedConnectionsEndWithTheLastFailure) {
    const QByteArray image = pattern(32 << 20);
    Harness h(image);
    for (int i = 0; i < 4; ++i) {
        QCoro::waitFor(download(h.port, {get(h.path)}, 10000));
        QCoro::waitFor(sleepFor(50));
    }
    for (int i = 0; i < 50 && !h.finished; ++i)
        QCoro::waitFor(sleepFor(20));
    EXPECT_TRUE(h.finished);
    EXPECT_FALSE(h.delivered);
    EXPECT_FALSE(h.failure.isEmpty());
    EXPECT_NE(h.failure, "No hubo conexión del dispositivo");
}

} // namespace
