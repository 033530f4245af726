// Deeply nested JSON from any front end gets the device's answer to a body that is not JSON,
// and the simulator stays up: its tree would be walked recursively.
#include "mosquitto_broker.h"
#include "support/ble_probe.h"
#include "support/http_client.h"
#include "support/mqtt_probe.h"
#include "support/sim_process.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace nodeq_sim::test;
using test_support::MosquittoBroker;

namespace {

// 200 KB: arrays nested 100 000 deep.
QByteArray deep(int depth = 100000) {
    // The brackets balance, so the text is well-formed JSON and only its depth can get it refused.
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

// The deep body and a plainly broken one go to the same route and their replies are compared, so
// the test does not depend on the wording of the error.
TEST(DeepNesting, HttpApiAnswersAsForABodyThatIsNotJson) {
    SimProcess sim;
    ASSERT_NE(sim.port(), 0);
    Api api(sim.port());
    ASSERT_EQ(api.login(kPassword).value("ok", false), true);
    // Each body is a complete object with the deep arrays as the value of one member, so the
    // excessive nesting starts below an ordinary top level.
    const std::vector<std::pair<QString, QByteArray>> routes = {
        {"/api/v1/config/sms", R"({"sms":)" + deep() + "}"},
        {"/api/v1/log/import", R"({"reset":false,"entries":)" + deep() + "}"},
        {"/api/v1/debug/variables", R"({"vars":)" + deep() + "}"},
    };
    for (const auto& [path, body] : routes) {
        const auto send = [&](const QByteArray& text) {
            HttpClient http(sim.port());
            return http.request("POST", path, text,
                                {QByteArray::fromStdString("X-Token: " + api.token)});
        };
        const HttpReply reply = send(body);
        const HttpReply reference = send("{not json");
        ASSERT_TRUE(reply.complete()) << path.toStdString();
        EXPECT_EQ(reply.status, reference.status) << path.toStdString();
        EXPECT_EQ(reply.json(), reference.json()) << path.toStdString();
        // The default is true, so a reply without "ok" fails here too.
        EXPECT_EQ(reply.json().value("ok", true), false);
        // Nesting within the cap is read (and then judged as the route judges it).
        const HttpReply shallow = send(body.left(body.indexOf('[')) + deep(200) + "}");
        // The shallow body keeps the text before the first bracket, such as {"sms":, and adds 200
        // arrays: 201 levels with the object, under the cap of 256. Only the parse error is ruled
        // out; the route may accept the value or refuse it for its own reasons, since a missing
        // error reads as "" and differs as well.
        EXPECT_NE(shallow.json().value("error", ""), reference.json().value("error", ""))
            << path.toStdString();
    }
    EXPECT_TRUE(sim.running());
    EXPECT_EQ(api.get("/api/v1/status").value("ok", false), true);
}

TEST(DeepNesting, MqttAnswersAsForARequestThatIsNotJson) {
    MosquittoBroker broker;
    // The last argument leaves the HTTP API off, so MQTT is the only way in.
    SimProcess sim({"--mqtt-broker", broker.address(), "--mqtt-topic", "nodeq/deep/rpc"}, true,
                   false);
    ASSERT_FALSE(sim.waitForLine("^nodeq-sim: MQTT device on topic").isEmpty());
    MqttProbe client(broker.port());
    ASSERT_TRUE(client.connected());
    // Subscribed before the first publish, because a broker does not pass on ordinary messages
    // sent before the subscription.
    ASSERT_TRUE(client.subscribe("nodeq/deep/rpc/response"));
    ASSERT_TRUE(client.publish("nodeq/deep/rpc",
                               R"({"method":"login","params":")" + QByteArray(kPassword) + "\"}"));
    ASSERT_TRUE(client.publish("nodeq/deep/rpc",
                               R"({"method":"setConfig","params":{"sms":)" + deep() + "}}"));
    ASSERT_TRUE(client.publish("nodeq/deep/rpc", "{not json"));
    ASSERT_TRUE(client.publish("nodeq/deep/rpc", R"({"method":"getStatus"})"));
    // Answers are matched to requests by position: 0 is the login, 1 the deep request, 2 the
    // broken text and 3 getStatus. All four must arrive before any is indexed.
    const auto answers = client.waitFor(4, 10000);
    ASSERT_EQ(answers.size(), 4u) << sim.standardError().toStdString();
    const auto json = [](const MqttProbe::Message& m) {
        // With exceptions off, a payload that is not JSON becomes a discarded value instead of
        // ending the test with a throw.
        return Json::parse(m.payload.toStdString(), nullptr, false);
    };
    EXPECT_EQ(json(answers[1]), json(answers[2]));
    // A normal answer after the deep request shows that the device still serves the same
    // connection.
    EXPECT_EQ(json(answers[3])["version"], 5000);
}

TEST(DeepNesting, BluetoothAnswersAsForARequestThatIsNotJson) {
    SimProcess sim({"--ble", "127.0.0.1:0"}, true, false);
    const QString line = sim.waitForLine(R"(Bluetooth LE radio on 127\.0\.0\.1:(\d+))");
    const quint16 port = quint16(QRegularExpression(R"(:(\d+))").match(line).captured(1).toUInt());
    ASSERT_NE(port, 0) << sim.standardOutput().toStdString();
    BleProbe central(port);
    ASSERT_TRUE(central.link("4E:51:53:00:00:01"));
    ASSERT_TRUE(central.rpc("login", kPassword).complete);
    const auto nested =
        central.rpcText(R"({"method":"setConfig","params":{"sms":)" + deep() + "}}", 10000);
    const auto notJson = central.rpcText("{not json");
    ASSERT_TRUE(nested.complete) << sim.standardError().toStdString();
    EXPECT_EQ(nested.value(), notJson.value());
    // A manager line nested as deep is refused like any line that is not a JSON object.
    BleProbe manager(port);
    // Sent over a second connection while the first stays open; the newline ends the manager's
    // line.
    EXPECT_EQ(manager.rawLine("{\"op\":\"adapters\",\"x\":" + deep() + "}\n").value("ok", true),
              false);
    // Asked on the first link, which has to outlive both the deep request and the deep manager
    // line.
    EXPECT_EQ(central.rpc("getStatus").value()["version"], 5000);
}

// The server's error answers carry the time they were made.
Json withoutTime(Json answer) {
    // Erasing by key throws on a value that is not an object, so such an answer is returned
    // unchanged. The parameter is a copy, which leaves the caller's value intact.
    if (answer.is_object())
        answer.erase("timestamp");
    return answer;
}

// Two routes are tried: the login, which takes a body before there is any token, and the two-way
// RPC call, which is sent with one.
TEST(DeepNesting, ThingsBoardAnswersAsForABodyThatIsNotJson) {
    const char* device = "0b6c2e3e-0f1e-11ef-9a2b-3b5e8f7d9c11";
    SimProcess sim({"--thingsboard", "127.0.0.1:0", "--tb-user", "u@x", "--tb-password", "p",
                    "--tb-device", device},
                   true, false);
    const QString line = sim.waitForLine(R"(^nodeq-sim: ThingsBoard API on 127\.0\.0\.1:(\d+))");
    const quint16 port =
        quint16(QRegularExpression(R"(:(\d+) for)").match(line).captured(1).toUInt());
    ASSERT_NE(port, 0) << sim.standardError().toStdString();
    HttpClient http(port);
    const auto deepLogin = http.request("POST", "/api/auth/login", deep());
    const auto badLogin = http.request("POST", "/api/auth/login", "{not json");
    EXPECT_EQ(deepLogin.status, badLogin.status);
    EXPECT_EQ(withoutTime(deepLogin.json()), withoutTime(badLogin.json()));
    // An answer without a token gives an empty string, caught by the check below before it could
    // go into the header.
    const std::string jwt =
        http.request("POST", "/api/auth/login", R"({"username":"u@x","password":"p"})")
            .json()
            .value("token", std::string());
    ASSERT_FALSE(jwt.empty());
    const QList<QByteArray> auth = {QByteArray::fromStdString("X-Authorization: Bearer " + jwt)};
    const QString path = QStringLiteral("/api/plugins/rpc/twoway/") + device;
    const auto nested = http.request(
        "POST", path, R"({"method":"setConfig","params":{"sms":)" + deep() + "}}", auth);
    const auto bad = http.request("POST", path, "{not json", auth);
    ASSERT_TRUE(nested.complete()) << sim.standardError().toStdString();
    EXPECT_EQ(nested.status, bad.status);
    EXPECT_EQ(withoutTime(nested.json()), withoutTime(bad.json()));
    // The same route and token must still give a real answer after the refused bodies.
    EXPECT_EQ(http.request("POST", path, R"({"method":"getStatus","params":null})", auth)
                  .json()["version"],
              5000);
}

} // namespace
