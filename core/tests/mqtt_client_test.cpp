/*
 * Tests the direct MQTT commands against a mosquitto broker, with a scripted client playing the
 * device. A request travels from the registry through the session to the broker and the device's
 * topic, and the answer returns on "{topic}/response". Connect the device before sending a
 * request, or nobody receives it. Requests carry no identifier, so several tests pin down which
 * waiting request an answer reaches. Others cover lost connections, packet limits, credentials and
 * real timeouts, which make the run take many seconds.
 */
#include "async/deadline.h"
#include "mosquitto_broker.h"
#include "mosquitto_link.h"
#include "mqtt_client/mqtt_commands.h"
#include "mqtt_client/mqtt_session.h"
#include "mqtt_client/mqtt_state.h"
#include "test_registry.h"

#include <QElapsedTimer>
#include <functional>
#include <gtest/gtest.h>

using namespace ostrel;
using mqtt_link::MosquittoLink;
using test::invokeNow;
using test_support::MosquittoBroker;

namespace {

// Stands in for the NodeQ: listens on the RPC topic and answers on "{topic}/response".
class FakeDevice {
public:
    using Answer = std::function<std::vector<QByteArray>(const QByteArray& request)>;

    // Returns after the connection is up and a short pause, so a test can send at once. The
    // callback decides the answers: an empty vector means silence, several elements mean several
    // messages.
    FakeDevice(int port, const std::string& topic, Answer answer)
        : topic_(topic), answer_(std::move(answer)) {
        QObject::connect(&client_, &MosquittoLink::messageReceived, &client_,
                         [this](const QByteArray&, const QByteArray& payload) {
                             // Recorded before answering, so a request is in the list by the time
                             // its answer can reach the session.
                             requests.push_back(payload);
                             for (const QByteArray& reply : answer_(payload))
                                 say(reply);
                         });
        bool up = false;
        QObject::connect(&client_, &MosquittoLink::connected, &client_, [&up] { up = true; });
        // Registered before start, so the subscription is in place when the connection comes up.
        client_.subscribeOnConnect(topic, 1);
        client_.start({"127.0.0.1", port, "fake-device-" + topic, false, {}, {}, false, 30});
        // Waits up to about two seconds while the event loop delivers the connected signal.
        for (int i = 0; i < 100 && !up; ++i)
            QCoro::waitFor(sleepFor(20));
        QCoro::waitFor(sleepFor(100)); // let the subscription settle
    }

    // Publishes on the response topic at any moment, which lets tests send late or unrequested
    // messages.
    void say(const QByteArray& payload) {
        client_.publish(topic_ + "/response", payload, 1, false);
    }

    std::vector<QByteArray> requests;

private:
    MosquittoLink client_;
    std::string topic_;
    Answer answer_;
};

// GoogleTest builds a new fixture for each test, so broker, core and session state do not carry
// over. The broker is declared before the core and is therefore destroyed after it.
class MqttTest : public ::testing::Test {
protected:
    void SetUp() override {
        core = test::makeCore();
        registry = &core->registry();
    }
    // The user name is empty, so the password given here must not be sent; MqttCredentials checks
    // that rule against a broker that demands a login.
    Outcome connect(const std::string& topic, std::string host = "127.0.0.1") {
        return invokeNow(*registry, "mqtt_connect",
                         {{"host", host},
                          {"port", broker.port()},
                          {"topic", topic},
                          {"username", ""},
                          {"password", "ignored"}});
    }
    // With no params the request carries an explicit null, as the exact text in
    // RequestAndAnswerThroughTheBroker shows.
    Outcome rpc(const std::string& method, Json params = nullptr) {
        return invokeNow(*registry, "mqtt_rpc", {{"method", method}, {"params", params}});
    }
    MosquittoBroker broker;
    std::unique_ptr<CoreServices> core;
    CommandRegistry* registry = nullptr;
};

TEST(MqttHost, CleanUpRules) {
    struct Case {
        const char* typed;
        const char* host;
        bool tls;
    };
    for (const Case& c : {Case{"  broker.local ", "broker.local", false},
                          Case{"mqtt://broker.local/", "broker.local", false},
                          Case{"mqtt://mqtt://10.0.0.9//", "10.0.0.9", false},
                          Case{"mqtts://secure.example.com", "secure.example.com", true},
                          Case{"mqtts://mqtt://h/", "h", true}}) {
        bool tls = false;
        EXPECT_EQ(cleanBrokerHost(c.typed, &tls), c.host) << c.typed;
        EXPECT_EQ(tls, c.tls) << c.typed;
    }
}

TEST_F(MqttTest, RequestAndAnswerThroughTheBroker) {
    FakeDevice device(broker.port(), "nodeq/rpc", [](const QByteArray& request) {
        auto r = Json::parse(request.toStdString());
        return std::vector<QByteArray>{
            QByteArray::fromStdString(Json{{"echo", r["method"]}, {"version", 5000}}.dump())};
    });
    // The padded address with a scheme shows that mqtt_connect applies the same clean-up as
    // cleanBrokerHost.
    ASSERT_TRUE(connect("nodeq/rpc", " mqtt://127.0.0.1/ ").ok);
    Outcome o = rpc("getStatus");
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.result, (Json{{"echo", "getStatus"}, {"version", 5000}}));
    o = rpc("getConfig", {{"module", "wifi"}});
    ASSERT_TRUE(o.ok) << o.error;
    ASSERT_EQ(device.requests.size(), 2u);
    // Compares the raw bytes the device received, so a change in member order or spacing, or
    // leaving out a null params, fails here.
    EXPECT_EQ(device.requests[0], R"({"method":"getStatus","params":null})");
    EXPECT_EQ(device.requests[1], R"({"method":"getConfig","params":{"module":"wifi"}})");
    EXPECT_TRUE(invokeNow(*registry, "mqtt_disconnect", Json::object()).ok);
    EXPECT_EQ(rpc("getStatus").error, "No hay sesión MQTT directa activa");
}

TEST_F(MqttTest, NoSessionAndDisconnectWithoutSession) {
    EXPECT_EQ(rpc("getStatus").error, "No hay sesión MQTT directa activa");
    // Disconnecting without a session succeeds with a null result, and null is accepted in place
    // of an argument object.
    Outcome o = invokeNow(*registry, "mqtt_disconnect", nullptr);
    EXPECT_TRUE(o.ok);
    EXPECT_TRUE(o.result.is_null());
}

TEST_F(MqttTest, NonJsonAnswerFailsAndTheSessionStaysUsable) {
    int n = 0;
    // The first answer is not JSON and also holds a byte that is invalid in UTF-8; the later ones
    // are valid.
    FakeDevice device(broker.port(), "dev", [&n](const QByteArray&) {
        return std::vector<QByteArray>{++n == 1 ? QByteArray("not json \xff")
                                                : QByteArray("[1,2]")};
    });
    ASSERT_TRUE(connect("dev").ok);
    Outcome o = rpc("getStatus");
    // rfind with position 0 tests for a prefix. The rest of the message is the parser's own text
    // and is left open.
    EXPECT_EQ(o.error.rfind("JSON inválido en respuesta MQTT: ", 0), 0u) << o.error;
    o = rpc("getStatus");
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.result, Json::parse("[1,2]"));
}

TEST_F(MqttTest, WildcardTopicRefusesEveryRequest) {
    ASSERT_TRUE(connect("devices/+/rpc").ok);
    // MQTT allows "+" in a subscription but not in a topic published to, so connecting works and
    // sending cannot. The second round shows that a refused request leaves the session in place
    // with the same error.
    for (int i = 0; i < 2; ++i) {
        Outcome o = rpc("getStatus");
        EXPECT_EQ(o.error.rfind("Error publicando RPC MQTT: ", 0), 0u) << o.error;
    }
}

TEST_F(MqttTest, LateAnswerGoesToTheNextRequestAndStrayMessagesAreDropped) {
    std::vector<QByteArray> held;
    FakeDevice device(broker.port(), "dev", [&held](const QByteArray& request) {
        held.push_back(request); // answers nothing by itself
        return std::vector<QByteArray>{};
    });
    ASSERT_TRUE(connect("dev").ok);
    // A stray message with nobody waiting is dropped.
    device.say(R"({"stray":true})");
    QCoro::waitFor(sleepFor(200));
    // The first request times out (a shortened limit; the message keeps its wording), its
    // answer arrives late.
    core->mqtt().answerTimeoutMs = 500;
    // The device stays silent, so this fails after the shortened 500 ms. The text still says 15s
    // because it does not follow the changed limit.
    Outcome first = rpc("getStatus");
    EXPECT_EQ(first.error, "Timeout (15s) esperando respuesta MQTT para 'getStatus'");
    // The timed-out request no longer waits, so its answer must be neither delivered nor kept for
    // the next one.
    device.say(R"({"late":1})"); // nobody waits: dropped
    QCoro::waitFor(sleepFor(200));
    // The next request is registered before the device answers the first one late.
    QTimer::singleShot(100, [&device] { device.say(R"({"late":2})"); });
    // The message arrives after about 100 ms, within the 500 ms limit, while this request waits.
    // Nothing in it names a method, so it is taken as the answer to getIoStatus.
    Outcome second = rpc("getIoStatus");
    ASSERT_TRUE(second.ok) << second.error;
    EXPECT_EQ(second.result, (Json{{"late", 2}}));
}

TEST_F(MqttTest, BrokerLostWhileWaiting) {
    FakeDevice device(broker.port(), "dev",
                      [](const QByteArray&) { return std::vector<QByteArray>{}; });
    ASSERT_TRUE(connect("dev").ok);
    // The broker dies while the request is waiting, 300 ms in. The five-second bound below lies
    // well under the 15-second answer limit, so it tells a reported disconnection from a timeout.
    QTimer::singleShot(300, [this] { broker.kill(); });
    QElapsedTimer clock;
    clock.start();
    Outcome o = rpc("getStatus");
    EXPECT_LT(clock.elapsed(), 5000) << "fails at once, not after the answer limit";
    EXPECT_EQ(o.error.rfind("MQTT desconectado: ", 0), 0u) << o.error;
    o = rpc("getStatus");
    // The session still exists after the loss, so the error is a failed publish and not the text
    // for a missing session.
    EXPECT_EQ(o.error.rfind("Error publicando RPC MQTT: ", 0), 0u) << o.error;
}

TEST_F(MqttTest, AnswersMayBeLargerThanRequests) {
    // A JSON text answer of `size` payload bytes, for the size the request asks.
    FakeDevice device(broker.port(), "dev", [](const QByteArray& request) {
        const Json params = Json::parse(request.toStdString())["params"];
        const int size = params.is_object() ? params.value("size", 2) : 2;
        // The two quotes count towards the size: 13500 bytes on the wire parse to a string of
        // 13498 characters.
        return std::vector<QByteArray>{'"' + QByteArray(size - 2, 'x') + '"'};
    });
    // An answer well above 10240 bytes (a full log page is about 13 KB) arrives whole.
    ASSERT_TRUE(connect("dev").ok);
    Outcome o = rpc("getLogRange", {{"size", 13500}});
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.result.get<std::string>().size(), 13498u);
    // Up to the incoming limit. The session subscribes at QoS 0, so the broker forwards the
    // answer without a packet id: packet = 1 + 3 (length) + 2 + 12 ("dev/response") + payload.
    const int payloadAtLimit = kMaxMqttIncomingBytes - 18;
    o = rpc("getConfig", {{"size", payloadAtLimit}});
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.result.get<std::string>().size(), std::size_t(payloadAtLimit - 2));
    // One byte more ends the session with the library's reason.
    o = rpc("getConfig", {{"size", payloadAtLimit + 1}});
    // 262127 payload bytes plus 18 make 262145, one over the limit. The session is gone after
    // this, hence the new connect below.
    EXPECT_EQ(o.error, "MQTT desconectado: Incoming packet too large: 262145 bytes > 262144");

    // Outgoing: a request too large for one packet ends the session.
    ASSERT_TRUE(connect("dev").ok);
    // The data alone is longer than 10240 bytes, so the packet is too large whatever the topic and
    // JSON around it add.
    o = rpc("setConfig", {{"data", std::string(10300, 'a')}});
    EXPECT_EQ(o.error.rfind("MQTT desconectado: ", 0), 0u) << o.error;
    EXPECT_NE(o.error.find("10240"), std::string::npos) << o.error;
}

TEST_F(MqttTest, ConcurrentRequestsAreAnsweredInOrder) {
    FakeDevice device(broker.port(), "dev", [](const QByteArray& request) {
        auto r = Json::parse(request.toStdString());
        return std::vector<QByteArray>{
            QByteArray::fromStdString(Json{{"for", r["method"]}}.dump())};
    });
    ASSERT_TRUE(connect("dev").ok);
    // Both requests are started before either is waited for. The answers name their method, so
    // swapped results would show.
    auto a = registry->invoke("mqtt_rpc", {{"method", "first"}, {"params", nullptr}});
    auto b = registry->invoke("mqtt_rpc", {{"method", "second"}, {"params", nullptr}});
    Outcome oa = QCoro::waitFor(a);
    Outcome ob = QCoro::waitFor(b);
    EXPECT_EQ(oa.result, (Json{{"for", "first"}}));
    EXPECT_EQ(ob.result, (Json{{"for", "second"}}));
    ASSERT_EQ(device.requests.size(), 2u);
    EXPECT_TRUE(device.requests[0].contains("first"));
}

TEST_F(MqttTest, ConnectFailuresLeaveNoSession) {
    ASSERT_TRUE(connect("dev").ok);
    // Nothing listens on this port, so the attempt fails. The error text is left open beyond not
    // being empty.
    const quint16 closedPort = test::closedPort();
    Outcome o = invokeNow(*registry, "mqtt_connect",
                          {{"host", "127.0.0.1"},
                           {"port", closedPort},
                           {"topic", "dev"},
                           {"username", ""},
                           {"password", ""}});
    EXPECT_FALSE(o.ok);
    EXPECT_FALSE(o.error.empty());
    // The first session was dropped before the failed attempt.
    EXPECT_EQ(rpc("getStatus").error, "No hay sesión MQTT directa activa");
}

TEST(MqttCredentials, SentOnlyWithAUserName) {
    // Has its own broker instead of the fixture's, because that one admits anonymous clients and
    // could not show whether credentials were sent.
    MosquittoBroker broker(QStringLiteral("tecnico"), QStringLiteral("s3creto"));
    auto core = test::makeCore();
    auto attempt = [&](const char* user, const char* password) {
        return invokeNow(core->registry(), "mqtt_connect",
                         {{"host", "127.0.0.1"},
                          {"port", broker.port()},
                          {"topic", "t"},
                          {"username", user},
                          {"password", password}});
    };
    EXPECT_TRUE(attempt("tecnico", "s3creto").ok);
    Outcome refused = attempt("tecnico", "wrong");
    EXPECT_FALSE(refused.ok);
    // A wrong password must surface the broker's refusal, not a general connection error or a
    // timeout.
    EXPECT_NE(refused.error.find("not authorised"), std::string::npos) << refused.error;
    // No user name: no credentials at all, so this broker refuses.
    EXPECT_FALSE(attempt("", "s3creto").ok);
}

// Real limit: a server that accepts TCP but never answers CONNECT.
TEST_F(MqttTest, ConnectGivesUpAfterEightSeconds) {
    // The system accepts the TCP connection for the listener, but no MQTT reply ever follows, so
    // the connection limit is what ends the attempt.
    QTcpServer silent;
    silent.listen(QHostAddress::LocalHost, 0);
    QElapsedTimer clock;
    clock.start();
    Outcome o = invokeNow(*registry, "mqtt_connect",
                          {{"host", "127.0.0.1"},
                           {"port", silent.serverPort()},
                           {"topic", "t"},
                           {"username", "u"},
                           {"password", "p"}});
    EXPECT_EQ(o.error, "Timeout conectando al broker MQTT");
    EXPECT_GE(clock.elapsed(), 8000);
}

// Real limit: 15 s without an answer.
TEST_F(MqttTest, AnswerLimitIsFifteenSeconds) {
    // The device receives the request and sends nothing. answerTimeoutMs is left alone here, so
    // this measures the default that the shortened test replaces.
    FakeDevice device(broker.port(), "quiet",
                      [](const QByteArray&) { return std::vector<QByteArray>{}; });
    ASSERT_TRUE(connect("quiet").ok);
    QElapsedTimer clock;
    clock.start();
    Outcome o = rpc("getSlaves");
    EXPECT_EQ(o.error, "Timeout (15s) esperando respuesta MQTT para 'getSlaves'");
    EXPECT_GE(clock.elapsed(), 15000);
}

} // namespace
