// The libmosquitto adapter against a real mosquitto broker.
#include "mosquitto_broker.h"
#include "mosquitto_link.h"
#include "test_certificates.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using mqtt_link::MosquittoLink;
using test_support::MosquittoBroker;

namespace {

// Turns the event loop until `done` holds or `timeoutMs` pass; whether it held.
bool turnUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Turns the event loop for `ms`.
void turnFor(int ms) {
    turnUntil([] { return false; }, ms);
}

// A link with everything it emits written down, in order.
struct RecordedLink {
    explicit RecordedLink(int port, const std::string& subscription = {}, int maxIncomingBytes = 0,
                          int maxOutgoingBytes = 0,
                          const std::function<void(MosquittoLink::Options&)>& adjust = {}) {
        QObject::connect(&link, &MosquittoLink::connected,
                         [this] { events.push_back("connected"); });
        QObject::connect(&link, &MosquittoLink::subscribed,
                         [this] { events.push_back("subscribed"); });
        QObject::connect(&link, &MosquittoLink::subscriptionFailed, [this](const QString& e) {
            events.push_back("subscriptionFailed: " + e.toStdString());
        });
        QObject::connect(&link, &MosquittoLink::connectionError, [this](const QString& e) {
            events.push_back("connectionError: " + e.toStdString());
        });
        QObject::connect(&link, &MosquittoLink::messageReceived,
                         [this](const QByteArray& topic, const QByteArray& payload) {
                             messages.emplace_back(topic, payload);
                         });
        if (!subscription.empty())
            link.subscribeOnConnect(subscription, 1);
        MosquittoLink::Options options;
        options.host = "127.0.0.1";
        options.port = port;
        options.clientId = "link-test-" + std::to_string(++count);
        options.maxIncomingBytes = maxIncomingBytes;
        options.maxOutgoingBytes = maxOutgoingBytes;
        if (adjust)
            adjust(options);
        link.start(options);
    }
    bool saw(const std::string& event) const {
        return std::find(events.begin(), events.end(), event) != events.end();
    }

    static inline int count = 0;
    MosquittoLink link;
    std::vector<std::string> events;
    std::vector<std::pair<QByteArray, QByteArray>> messages;
};

TEST(MosquittoLink, ConnectsSubscribesAndCarriesMessagesBothWays) {
    MosquittoBroker broker;
    RecordedLink device(broker.port(), "dev/rpc");
    RecordedLink client(broker.port(), "dev/rpc/response");
    ASSERT_TRUE(turnUntil([&] { return device.saw("subscribed") && client.saw("subscribed"); }))
        << device.events.size() << " " << client.events.size();
    EXPECT_EQ(device.events, (std::vector<std::string>{"connected", "subscribed"}));

    EXPECT_EQ(client.link.publish("dev/rpc", R"({"method":"getStatus"})", 1), "");
    ASSERT_TRUE(turnUntil([&] { return !device.messages.empty(); }));
    EXPECT_EQ(device.messages[0],
              (std::pair<QByteArray, QByteArray>("dev/rpc", R"({"method":"getStatus"})")));
    EXPECT_EQ(device.link.publish("dev/rpc/response", "{}", 1), "");
    ASSERT_TRUE(turnUntil([&] { return !client.messages.empty(); }));
    EXPECT_EQ(client.messages[0].second, "{}");
}

// Just enough of a broker to refuse every subscription: CONNACK, then SUBACK 0x80 (failure).
class RefusingBroker {
public:
    RefusingBroker() {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, buffer] {
                    *buffer += socket->readAll();
                    answer(*socket, *buffer);
                });
            }
        });
    }
    int port() const { return server_.serverPort(); }

private:
    // Answers every whole packet in `buffer` and removes it.
    static void answer(QTcpSocket& socket, QByteArray& buffer) {
        while (buffer.size() >= 2) {
            qsizetype at = 1;
            qsizetype length = 0;
            for (int shift = 0; at < buffer.size(); shift += 7) {
                const auto byte = static_cast<unsigned char>(buffer[at++]);
                length |= qsizetype(byte & 0x7F) << shift;
                if (!(byte & 0x80))
                    break;
            }
            if (buffer.size() < at + length)
                return;
            const int type = static_cast<unsigned char>(buffer[0]) >> 4;
            if (type == 1) // CONNECT
                socket.write(QByteArray::fromHex("20020000"));
            else if (type == 8) // SUBSCRIBE: the packet id, then one refusal
                socket.write(QByteArray::fromHex("9003") + buffer.mid(at, 2) + '\x80');
            else if (type == 12) // PINGREQ
                socket.write(QByteArray::fromHex("d000"));
            buffer.remove(0, at + length);
        }
    }

    QTcpServer server_;
};

// The link reports a refused subscription and stays connected: its owner decides.
TEST(MosquittoLink, ARefusedSubscriptionIsReportedAndTheLinkStaysUp) {
    RefusingBroker refusing;
    RecordedLink byBroker(refusing.port(), "dev/rpc");
    ASSERT_TRUE(turnUntil([&] { return byBroker.events.size() >= 2; }));
    EXPECT_EQ(byBroker.events,
              (std::vector<std::string>{"connected",
                                        "subscriptionFailed: subscription refused by the broker"}));
    EXPECT_FALSE(byBroker.link.isDead());

    MosquittoBroker broker;
    RecordedLink byLibrary(broker.port(), "dev/#/rpc");
    RecordedLink listener(broker.port(), "dev/x");
    ASSERT_TRUE(
        turnUntil([&] { return byLibrary.events.size() >= 2 && listener.saw("subscribed"); }));
    EXPECT_EQ(byLibrary.events,
              (std::vector<std::string>{
                  "connected", "subscriptionFailed: Invalid function arguments provided."}));
    EXPECT_EQ(byLibrary.link.publish("dev/x", "still here", 0), "");
    ASSERT_TRUE(turnUntil([&] { return !listener.messages.empty(); }));
    EXPECT_EQ(listener.messages[0].second, "still here");
}

TEST(MosquittoLink, PacketLimitsApplyOnlyWhenSetAndEachOneWay) {
    MosquittoBroker broker;
    RecordedLink sender(broker.port());
    RecordedLink unlimited(broker.port(), "big");
    // Its outgoing limit does not touch what it receives.
    RecordedLink limited(broker.port(), "big", 10240, 100);
    ASSERT_TRUE(turnUntil([&] {
        return sender.saw("connected") && unlimited.saw("subscribed") && limited.saw("subscribed");
    }));
    // 11000 payload bytes, 3-byte topic, QoS 1: 1 + 2 (length) + 2 + 3 + 2 + 11000.
    EXPECT_EQ(sender.link.publish("big", QByteArray(11000, 'x'), 1), "");
    ASSERT_TRUE(turnUntil([&] { return !unlimited.messages.empty() && limited.link.isDead(); }));
    EXPECT_EQ(unlimited.messages[0].second.size(), 11000);
    EXPECT_TRUE(limited.messages.empty());
    EXPECT_EQ(limited.events.back(),
              "connectionError: Incoming packet too large: 11010 bytes > 10240");
    // Outgoing: the link fails on it.
    EXPECT_EQ(unlimited.link.publish("big", QByteArray(10300, 'y'), 0), "");
    // Its incoming limit does not touch what it sends.
    RecordedLink small(broker.port(), {}, 100000, 10240);
    ASSERT_TRUE(turnUntil([&] { return small.saw("connected"); }));
    EXPECT_EQ(small.link.publish("big", QByteArray(10300, 'y'), 0), "");
    ASSERT_TRUE(turnUntil([&] { return small.link.isDead(); }));
    EXPECT_EQ(small.link.deadReason(), "Outgoing packet too large: 10308 bytes > 10240");
}

// An outgoing packet over the limit fails the link before anything is sent: no subscriber
// (the device) ever receives it.
TEST(MosquittoLink, OversizedOutgoingPacketNeverLeaves) {
    MosquittoBroker broker;
    RecordedLink device(broker.port(), "dev/rpc");
    RecordedLink client(broker.port(), {}, 0, 10240);
    ASSERT_TRUE(turnUntil([&] { return device.saw("subscribed") && client.saw("connected"); }));
    EXPECT_EQ(client.link.publish("dev/rpc", QByteArray(10300, 'y'), 1), "");
    ASSERT_TRUE(turnUntil([&] { return client.link.isDead(); }));
    EXPECT_EQ(client.link.deadReason(), "Outgoing packet too large: 10314 bytes > 10240");
    turnFor(500);
    EXPECT_TRUE(device.messages.empty()) << "the device received the refused request";
}

// The broker's name is looked up off the event loop: a lookup that takes seconds leaves the
// loop (the window, every other command) running, and the link connects afterwards.
TEST(MosquittoLink, SlowNameLookupNeverStopsTheEventLoop) {
    MosquittoBroker broker;
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTick.restart());
        ++ticks;
    });
    timer.start(20);
    sinceTick.start();
    QElapsedTimer clock;
    clock.start();
    RecordedLink slow(broker.port(), {}, 0, 0,
                      [](MosquittoLink::Options& o) { o.extraLookupMsForTests = 2000; });
    EXPECT_LT(clock.elapsed(), 200) << "start() waited for the lookup";
    ASSERT_TRUE(turnUntil([&] { return slow.saw("connected"); }, 6000));
    EXPECT_GE(clock.elapsed(), 2000);
    longestGap = std::max(longestGap, sinceTick.elapsed());
    EXPECT_LT(longestGap, 300) << "the event loop stood still";
    EXPECT_GE(ticks, 5);
    // A link dropped while its lookup runs goes quietly.
    auto dropped = std::make_unique<RecordedLink>(
        broker.port(), std::string(), 0, 0,
        [](MosquittoLink::Options& o) { o.extraLookupMsForTests = 300; });
    dropped.reset();
    turnFor(600);
}

// mqtts:// trusts what the platform trusts (OpenSSL's default store, here pointed at a
// throwaway authority through SSL_CERT_FILE), and nothing else.
TEST(MosquittoLink, TlsVerifiesTheBrokerAgainstThePlatformStore) {
    test_support::TestCertificates certificates;
    ASSERT_TRUE(certificates.issueServers()) << certificates.error().toStdString();
    MosquittoBroker broker(MosquittoBroker::ListenerOptions{
        "certfile " + certificates.certFile("loopback").toUtf8() + "\nkeyfile " +
        certificates.keyFile("loopback").toUtf8() + "\n"});
    auto tls = [](MosquittoLink::Options& o) { o.tls = true; };
    {
        qputenv("SSL_CERT_FILE", certificates.caFile().toUtf8());
        RecordedLink trusted(broker.port(), {}, 0, 0, tls);
        const bool connected = turnUntil([&] { return trusted.events.size() >= 1; }, 8000);
        qunsetenv("SSL_CERT_FILE");
        ASSERT_TRUE(connected);
        EXPECT_EQ(trusted.events[0], "connected");
    }
    RecordedLink untrusted(broker.port(), {}, 0, 0, tls);
    ASSERT_TRUE(turnUntil([&] { return untrusted.events.size() >= 1; }, 8000));
    EXPECT_TRUE(untrusted.events[0].starts_with("connectionError: ")) << untrusted.events[0];
}

// After the first connection error the link is dead for good: no reconnection, even when the
// broker is back, and publishing answers with the reason.
TEST(MosquittoLink, DiesOnTheFirstErrorAndStaysDead) {
    MosquittoBroker broker;
    RecordedLink link(broker.port(), "t");
    ASSERT_TRUE(turnUntil([&] { return link.saw("subscribed"); }));
    broker.kill();
    ASSERT_TRUE(turnUntil([&] { return link.link.isDead(); }));
    ASSERT_TRUE(broker.start());
    turnFor(2500); // more than the keep-alive timer's period
    ASSERT_EQ(std::count(link.events.begin(), link.events.end(), "connected"), 1);
    EXPECT_EQ(link.events.back().rfind("connectionError: ", 0), 0u) << link.events.back();
    EXPECT_EQ(
        std::count_if(link.events.begin(), link.events.end(),
                      [](const std::string& e) { return e.rfind("connectionError", 0) == 0; }),
        1);
    EXPECT_EQ(link.link.publish("t", "x", 1), link.link.deadReason());
    EXPECT_FALSE(link.link.deadReason().empty());
}

// A connection that cannot even start is reported from the event loop, after start returned.
TEST(MosquittoLink, StartFailuresComeFromTheEventLoop) {
    quint16 closed = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        closed = probe.serverPort();
    }
    // Connected after start(): it sees the error only if start() did not emit it.
    RecordedLink link(closed);
    bool seen = false;
    QObject::connect(&link.link, &MosquittoLink::connectionError, [&seen] { seen = true; });
    ASSERT_TRUE(turnUntil([&] { return seen; }));
    EXPECT_EQ(link.events, (std::vector<std::string>{"connectionError: Connection refused"}));
    EXPECT_EQ(link.link.deadReason(), "Connection refused");
}

} // namespace
