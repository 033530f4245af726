#include "async/deadline.h"
#include "ota/image_delivery.h"
#include "raw_http_client.h"

#include <QCoro/QCoroAbstractSocket>
#include <QTcpSocket>
#include <QUrl>
#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <sys/resource.h>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

// Byte i is (31 * i + 7) modulo 256, giving 7, 38, 69 and, at i = 9, 286 - 256 = 30. The sequence
// repeats after 256 bytes, so a shift by fewer bytes than that changes the content.
QByteArray pattern(qsizetype size) {
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + 7) & 0xFF);
    return bytes;
}

// Starts a delivery and keeps what it reports. The callbacks capture this, so a Harness must stay
// where it was built.
struct Harness {
    explicit Harness(QByteArray image, QString name = QStringLiteral("firmware.bin"),
                     QHostAddress local = QHostAddress::LocalHost)
        : delivery(image, name,
                   [this](qint64 sent, qint64 total) { events.emplace_back(sent, total); }) {
        // An empty optional means that listening succeeded. This comes before downloadUrl(), which
        // contains the port.
        EXPECT_FALSE(delivery.listen(local).has_value());
        // Connected before start(), so that no end of the delivery can be missed.
        QObject::connect(&delivery, &ImageDelivery::finished,
                         [this](bool ok, const QString& failure) {
                             finished = true;
                             delivered = ok;
                             // The parameter hides the field of the same name, hence this->.
                             this->failure = failure;
                         });
        delivery.start();
        const QUrl url(delivery.downloadUrl());
        port = quint16(url.port());
        // path() returns the decoded form, so a name with spaces would enter the request line
        // unescaped. Tests with such a name take just the random segment from it.
        path = url.path().toUtf8();
    }

    ImageDelivery delivery;
    // Pairs of bytes sent and image size, in the order reported, across all connections of this
    // delivery.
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
        // The pause lets the server read one piece before the next is sent; without it, pieces
        // could arrive joined and the split would go untested.
        co_await sleepFor(50);
    }
    QByteArray received;
    // Bytes can still be buffered after the server has closed, so the loop runs until the socket
    // is both disconnected and empty.
    while (socket.state() == QAbstractSocket::ConnectedState || socket.bytesAvailable() > 0) {
        // Five seconds without data end the download with whatever has arrived, so a stuck server
        // fails a comparison instead of hanging the test.
        if (socket.bytesAvailable() == 0 && !co_await qCoro(socket).waitForReadyRead(5s))
            break;
        received += socket.readAll();
        // The count includes the response head, and a read may run past the threshold. The default
        // of -1 turns dropping off.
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

// The complete answer, byte for byte. Any change to the server's header lines or their order has
// to be repeated here.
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
    // The image goes out in blocks of 4096 bytes, the last one holding the remaining 1808, and the
    // count runs over the image without the head.
    EXPECT_EQ(h.events, (std::vector<std::pair<qint64, qint64>>{
                            {4096, 10000}, {8192, 10000}, {10000, 10000}}));
}

TEST(ImageDelivery, RequestSplitAcrossReadsWaitsForALaterEnd) {
    const QByteArray image = pattern(5000);
    Harness h(image);
    // CR LF CR LF falls across two reads: no read contains it, so the server keeps reading
    // until one does.
    const QByteArray request = get(h.path);
    // The first piece ends in CR LF CR, the second is the lone LF, and the third brings a complete
    // blank line within one piece.
    const QByteArray received = QCoro::waitFor(download(
        h.port, {request.left(request.size() - 1), request.right(1), "X-Late: 1\r\n\r\n"}));
    EXPECT_EQ(received, expectedResponse(image));
    EXPECT_TRUE(h.delivered);
}

// An empty image is still a successful delivery: the answer is a head with Content-Length 0, and
// no block means no progress report.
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
    // Gives the server time to notice the dropped connection before its state is checked.
    QCoro::waitFor(sleepFor(100));
    EXPECT_FALSE(h.finished);
    // Marks where the second download's events begin; the first of them must be 4096 again and not
    // a continuation of the earlier count.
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
    // The right name without the segment, the bare root, and the right name behind a wrong
    // segment.
    for (const QByteArray& path : {QByteArray("/firmware.bin"), QByteArray("/"),
                                   QByteArray("/00000000000000000000000000000000/firmware.bin")}) {
        const QByteArray received = QCoro::waitFor(download(h.port, {get(path)}));
        EXPECT_TRUE(received.startsWith("HTTP/1.1 404")) << path.toStdString();
    }
    // Four is the number of failed connections that ends a delivery, so it would be over by now if
    // malformed requests counted.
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
    // The last failure may be noticed after the loop above, so this waits up to about a second for
    // the end to be reported.
    for (int i = 0; i < 50 && !h.finished; ++i)
        QCoro::waitFor(sleepFor(20));
    EXPECT_TRUE(h.finished);
    EXPECT_FALSE(h.delivered);
    EXPECT_FALSE(h.failure.isEmpty());
    // That text belongs to a delivery nobody connected to; here the reason of a failed connection
    // must be given.
    EXPECT_NE(h.failure, "No hubo conexión del dispositivo");
}

// The random segment is what is checked; the file name after it may come written in any
// way a device writes it.
TEST(ImageDelivery, AnyWritingOfTheFileNameAfterTheSegmentIsServed) {
    const QByteArray image = pattern(5000);
    for (const QByteArray& tail :
         {QByteArray("rtu (1).bin"), QByteArray("rtu%20(1).bin"), QByteArray("rtu+(1).bin"),
          QByteArray("rtu%20%281%29.bin"), QByteArray("rtu#1.bin"), QByteArray("otro.bin"),
          QByteArray("")}) {
        Harness h(image, QStringLiteral("rtu (1).bin"));
        const QByteArray secret = h.path.split('/')[1];
        const QByteArray received =
            QCoro::waitFor(download(h.port, {"GET /" + secret + "/" + tail + " HTTP/1.1\r\n\r\n"}));
        EXPECT_EQ(received, expectedResponse(image)) << tail.toStdString();
        EXPECT_TRUE(h.delivered) << tail.toStdString();
    }
    // Without the segment, or with another one, a caller is still a stranger.
    Harness h(image, QStringLiteral("rtu (1).bin"));
    const QByteArray secret = h.path.split('/')[1];
    for (const QByteArray& target :
         {"/" + secret, "/" + secret + "x/rtu.bin", QByteArray("/rtu (1).bin")}) {
        const QByteArray received =
            QCoro::waitFor(download(h.port, {"GET " + target + " HTTP/1.1\r\n\r\n"}));
        EXPECT_TRUE(received.startsWith("HTTP/1.1 404")) << target.toStdString();
    }
    EXPECT_FALSE(h.finished);
}

// The download URL names the file as one path segment: any name reaches the device whole.
TEST(ImageDelivery, FileNameIsPercentEncodedInTheUrl) {
    const std::pair<const char*, const char*> cases[] = {
        {"rtu.bin", "rtu.bin"},
        {"eth.bin", "eth.bin"},
        {"nodeq-5.0_b~1.bin", "nodeq-5.0_b~1.bin"},
        {"rtu (1).bin", "rtu%20(1).bin"},
        {"a#b.bin", "a%23b.bin"},
        {"a?b.bin", "a%3Fb.bin"},
        {"100%.bin", "100%25.bin"},
        {"año.bin", "a%C3%B1o.bin"},
        {"a/b\\c.bin", "a%2Fb%5Cc.bin"},
        {"!$&'()*+,;=:@.bin", "!$&'()*+,;=:@.bin"},
        {"\"<>[]{}|^`.bin", "%22%3C%3E%5B%5D%7B%7D%7C%5E%60.bin"},
    };
    for (const auto& [name, segment] : cases) {
        Harness h(pattern(10), QString::fromUtf8(name));
        const QString url = h.delivery.downloadUrl();
        EXPECT_TRUE(url.endsWith('/' + QString::fromLatin1(segment)))
            << name << " → " << url.toStdString();
        // A URL parser reads the name back from it.
        const QUrl parsed(url, QUrl::StrictMode);
        ASSERT_TRUE(parsed.isValid()) << url.toStdString();
        EXPECT_EQ(parsed.fileName(), QString::fromUtf8(name).section('/', -1)) << name;
    }
}

// A device that ends its sending side right after its request still gets the whole image.
TEST(ImageDelivery, DeviceThatHalfClosesAfterItsRequestGetsTheWholeImage) {
    const QByteArray image = pattern(3 << 20);
    Harness h(image);
    const QByteArray received = test::halfClosedExchange(h.port, get(h.path));
    EXPECT_EQ(received.size(), expectedResponse(image).size());
    // A plain comparison keeps a mismatch from printing megabytes of image; the size check before
    // it still shows how much is missing.
    EXPECT_TRUE(received == expectedResponse(image));
    EXPECT_TRUE(h.delivered);
}

// A connection that asks for nothing is closed after 10 s (the real limit) and does not count:
// the device behind it is served, and four more failures are still allowed.
TEST(ImageDelivery, SilentConnectionIsClosedAndNotCounted) {
    const QByteArray image = pattern(32 << 20);
    Harness h(image);
    QTcpSocket silent;
    silent.connectToHost(QStringLiteral("127.0.0.1"), h.port);
    ASSERT_TRUE(QCoro::waitFor(qCoro(silent).waitForConnected(2s)));
    QElapsedTimer clock;
    clock.start();
    // Waits longer than the server's limit, so that a missing timeout shows up as a socket that is
    // still connected.
    QCoro::waitFor(qCoro(silent).waitForDisconnected(
        std::chrono::milliseconds(ImageDelivery::kHeadTimeoutMs + 5000)));
    EXPECT_NE(silent.state(), QAbstractSocket::ConnectedState);
    // The margins allow for timers on both sides: with a limit of 10 s, closing after 9.5 to 13 s
    // passes.
    EXPECT_GE(clock.elapsed(), ImageDelivery::kHeadTimeoutMs - 500);
    EXPECT_LT(clock.elapsed(), ImageDelivery::kHeadTimeoutMs + 3000);
    // Three downloads that drop mid-body fail after it.
    for (int i = 0; i < 3; ++i) {
        // Together with the silent connection these would make four failures and end the delivery,
        // so the check after the loop shows that it was left out.
        QCoro::waitFor(download(h.port, {get(h.path)}, 10000));
        QCoro::waitFor(sleepFor(50));
    }
    EXPECT_FALSE(h.finished) << "the silent connection counted";
    EXPECT_EQ(QCoro::waitFor(download(h.port, {get(h.path)})), expectedResponse(image));
    EXPECT_TRUE(h.delivered);
}

// When accepting fails (here: no descriptor left), that connection has failed at once: four
// such failures end the delivery with the system's text instead of a 6-minute wait.
TEST(ImageDelivery, AcceptFailuresCountAtOnce) {
    Harness h(pattern(100));
    // The client's descriptor has to be created before the limit is lowered. The system completes
    // the connection by itself, which leaves it waiting for the server to accept.
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(h.port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup returns the lowest free descriptor number, and closing it at once leaves that number as
    // the first free one.
    const int lowestFree = ::dup(0);
    ::close(lowestFree);
    rlimit tight = saved;
    // The limit is one above the highest number allowed. If 12 is the lowest free, 0 to 11 are
    // taken and a limit of 12 leaves nothing for accept.
    tight.rlim_cur = rlim_t(lowestFree); // every descriptor below it is taken
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    for (int i = 0; i < 100 && !h.finished; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Restored before the checks, so that reporting and later tests can open files again.
    setrlimit(RLIMIT_NOFILE, &saved);
    ::close(client);
    EXPECT_TRUE(h.finished);
    EXPECT_FALSE(h.delivered);
    EXPECT_FALSE(h.failure.isEmpty());
    EXPECT_NE(h.failure, "No hubo conexión del dispositivo");
}

// On an IPv6 address the download URL carries the address in brackets, and it works.
TEST(ImageDelivery, Ipv6AddressIsBracketedInTheUrl) {
    const QByteArray image = pattern(5000);
    Harness h(image, QStringLiteral("rtu.bin"), QHostAddress::LocalHostIPv6);
    const QString url = h.delivery.downloadUrl();
    EXPECT_TRUE(url.startsWith(QStringLiteral("http://[::1]:"))) << url.toStdString();
    const QUrl parsed(url);
    ASSERT_TRUE(parsed.isValid()) << url.toStdString();
    // host() drops the brackets, which belong to the URL syntax and not to the address.
    EXPECT_EQ(parsed.host(), QStringLiteral("::1"));
    ASSERT_GT(parsed.port(), 0);
    auto fetch = [&]() -> QCoro::Task<QByteArray> {
        QTcpSocket socket;
        co_await qCoro(socket).connectToHost(parsed.host(), quint16(parsed.port()));
        socket.write(get(parsed.path().toUtf8()));
        QByteArray received;
        while (socket.state() == QAbstractSocket::ConnectedState || socket.bytesAvailable() > 0) {
            if (socket.bytesAvailable() == 0 && !co_await qCoro(socket).waitForReadyRead(5s))
                break;
            received += socket.readAll();
        }
        co_return received;
    };
    EXPECT_EQ(QCoro::waitFor(fetch()), expectedResponse(image));
}

} // namespace
