// The MQTT front end: nodeq-sim connects as the device to a real mosquitto broker; a plain
// MQTT client plays the configurator.
#include "mosquitto_broker.h"
#include "support/image_server.h"
#include "support/mqtt_probe.h"
#include "support/sim_process.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace nodeq_sim::test;
using Json = nlohmann::json;
using test_support::MosquittoBroker;

namespace {

constexpr char kTopic[] = "nodeq/sim-test/rpc";
constexpr char kResponseTopic[] = "nodeq/sim-test/rpc/response";
constexpr char kReadyPattern[] = R"(^nodeq-sim: MQTT device on topic nodeq/sim-test/rpc via )";

QByteArray request(const std::string& method, const Json& params = nullptr) {
    return QByteArray::fromStdString(Json{{"method", method}, {"params", params}}.dump());
}

Json parsed(const MqttProbe::Message& m) {
    return Json::parse(m.payload.toStdString(), nullptr, false);
}

class MqttTest : public ::testing::Test {
protected:
    // A device on the broker, and a client listening on the response topic.
    void start(const QStringList& extra = {}, bool http = true) {
        sim = std::make_unique<SimProcess>(
            QStringList{"--mqtt-broker", broker.address(), "--mqtt-topic", kTopic} + extra, true,
            http);
        ASSERT_FALSE(sim->waitForLine(kReadyPattern).isEmpty())
            << sim->standardOutput().toStdString() << sim->standardError().toStdString();
        client = std::make_unique<MqttProbe>(broker.port());
        ASSERT_TRUE(client->connected());
        ASSERT_TRUE(client->subscribe(kResponseTopic));
    }
    // Sends the requests one after another without waiting for answers.
    void send(const std::vector<QByteArray>& requests) {
        for (const QByteArray& r : requests)
            ASSERT_TRUE(client->publish(kTopic, r));
    }

    MosquittoBroker broker;
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<MqttProbe> client;
};

TEST_F(MqttTest, AnswersEveryRequestExactlyOnceInOrder) {
    start();
    send({request("login", "wrong"), request("login", kPassword), request("getStatus"),
          request("noSuchMethod"), "this is not json", R"({"params": 1})",
          request("setDout", {{"number", 1}, {"state", 1}}), request("getIoStatus")});
    const auto answers = client->waitFor(8);
    ASSERT_EQ(answers.size(), 8u);
    for (const auto& a : answers)
        EXPECT_EQ(a.topic, kResponseTopic);
    EXPECT_EQ(parsed(answers[0]), (Json{{"error", "Contraseña incorrecta"}}));
    EXPECT_EQ(parsed(answers[1]), (Json{{"error", ""}}));
    EXPECT_EQ(parsed(answers[2])["version"], 5000);
    EXPECT_EQ(parsed(answers[3]), (Json{{"error", "Método desconocido: noSuchMethod"}}));
    EXPECT_TRUE(parsed(answers[4])["error"].get<std::string>().starts_with("Petición RPC"));
    EXPECT_TRUE(parsed(answers[5])["error"].get<std::string>().starts_with("Petición RPC"));
    EXPECT_EQ(parsed(answers[6]), Json::object()); // done, nothing to say
    // The output set by the previous request is on.
    EXPECT_EQ(parsed(answers[7])["dout"][1], 1) << answers[7].payload.toStdString();
    // Nothing more comes.
    EXPECT_EQ(client->waitFor(9, 500).size(), 8u);
    EXPECT_EQ(sim->stop(), 0);
    EXPECT_FALSE(sim->standardError().contains(kPassword));
    EXPECT_FALSE(sim->standardOutput().contains(kPassword));
}

TEST_F(MqttTest, RunsWithoutTheHttpApi) {
    start({}, /*http=*/false);
    send({request("getOtaStatus")});
    const auto answers = client->waitFor(1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(parsed(answers[0])["active"], false);
    // One line: the MQTT one.
    EXPECT_EQ(sim->standardOutput().count('\n'), 1);
}

struct FaultCase {
    const char* name;
    QStringList options;
    // The answers expected to [getStatus, getIoStatus, getStatus], as kinds.
    std::vector<const char*> answers; // "status", "io", "garbage"
    long long minFirstMs = 0;         // the first answer comes no earlier than this
};

class MqttFaultTest : public MqttTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(MqttFaultTest, MisbehavesAsAsked) {
    const FaultCase& c = GetParam();
    start(c.options);
    const long long sentAt = client->nowMs();
    send({request("getStatus"), request("getIoStatus"), request("getStatus")});
    const auto answers = client->waitFor(c.answers.size() + 1, 1500 + int(c.minFirstMs));
    ASSERT_EQ(answers.size(), c.answers.size());
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const std::string kind = c.answers[i];
        const Json value = parsed(answers[i]);
        if (kind == "garbage") {
            EXPECT_TRUE(value.is_discarded()) << answers[i].payload.toStdString();
        } else if (kind == "status") {
            EXPECT_EQ(value["version"], 5000) << i;
        } else {
            EXPECT_TRUE(value.contains("din")) << i << ": " << value.dump();
        }
    }
    if (!answers.empty())
        EXPECT_GE(answers.front().atMs - sentAt, c.minFirstMs);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MqttFaultTest,
    ::testing::Values(
        FaultCase{"DropAll", {"--mqtt-fault-drop"}, {}},
        FaultCase{"DropOneMethod",
                  {"--mqtt-fault-drop", "--fault-method", "getStatus"},
                  {"io"}},
        FaultCase{"DropTheFirstOnly",
                  {"--mqtt-fault-drop", "--fault-count", "1"},
                  {"io", "status"}},
        FaultCase{"NotJson",
                  {"--mqtt-fault-not-json", "--fault-method", "getIoStatus"},
                  {"status", "garbage", "status"}},
        FaultCase{"Twice",
                  {"--mqtt-fault-twice", "--fault-method", "getIoStatus"},
                  {"status", "io", "io", "status"}},
        // A late answer holds back those behind it: the order stays.
        FaultCase{"DelayKeepsOrder",
                  {"--mqtt-delay-ms", "700", "--fault-count", "1"},
                  {"status", "io", "status"},
                  700}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MqttBroker, CredentialsAreUsedAndNeverPrinted) {
    MosquittoBroker broker("device", "s3cret-broker");
    {
        SimProcess sim({"--mqtt-broker", broker.address(), "--mqtt-topic", kTopic, "--mqtt-user",
                        "device", "--mqtt-password", "s3cret-broker"});
        EXPECT_FALSE(sim.waitForLine(kReadyPattern).isEmpty()) << sim.standardError().toStdString();
        MqttProbe client(broker.port(), "device", "s3cret-broker");
        ASSERT_TRUE(client.subscribe(kResponseTopic));
        ASSERT_TRUE(client.publish(kTopic, request("getLogStatus")));
        ASSERT_EQ(client.waitFor(1).size(), 1u);
        EXPECT_EQ(sim.stop(), 0);
        EXPECT_FALSE(sim.standardOutput().contains("s3cret-broker"));
        EXPECT_FALSE(sim.standardError().contains("s3cret-broker"));
    }
    // Refused by the broker: the simulator says so and ends with code 1.
    QByteArray out, err;
    const int code = SimProcess::runToEnd({"--http", "127.0.0.1:0", "--password", "x",
                                           "--mqtt-broker", broker.address(), "--mqtt-topic",
                                           kTopic, "--mqtt-user", "device", "--mqtt-password",
                                           "wrong-broker-pw"},
                                          &out, &err);
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(err.contains("cannot connect to the MQTT broker")) << err.toStdString();
    EXPECT_FALSE(err.contains("wrong-broker-pw"));
    EXPECT_FALSE(out.contains("wrong-broker-pw"));
}

TEST(MqttBroker, TheDeviceComesBackAfterTheBrokerRestarts) {
    MosquittoBroker broker;
    SimProcess sim({"--mqtt-broker", broker.address(), "--mqtt-topic", kTopic});
    ASSERT_FALSE(sim.waitForLine(kReadyPattern).isEmpty());
    broker.kill();
    ASSERT_TRUE(broker.start());
    // The device reconnects by itself; a client finds it answering again.
    MqttProbe client(broker.port());
    ASSERT_TRUE(client.subscribe(kResponseTopic));
    bool answered = false;
    for (int i = 0; i < 50 && !answered; ++i) {
        ASSERT_TRUE(client.publish(kTopic, request("getStatus")));
        answered = !client.waitFor(1, 200).empty();
    }
    EXPECT_TRUE(answered);
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_TRUE(sim.standardError().contains("MQTT connection lost")) << sim.standardError().toStdString();
}

TEST_F(MqttTest, AfterAFirmwareUpdateTheDeviceIsBackOnTheBrokerWithItsNewVersion) {
    start({"--restart-ms", "300", "--install-ms", "300"});
    const QByteArray image = ImageServer::imageWithVersion(5021, 5000);
    ImageServer server(image, {});
    send({request("startOta", {{"url", server.url().toStdString()}})});
    ASSERT_EQ(client->waitFor(1).size(), 1u);
    EXPECT_EQ(parsed(client->messages()[0]), Json::object());
    // Asked again and again until the restarted device answers with the new version.
    bool updated = false;
    for (int i = 0; i < 60 && !updated; ++i) {
        const std::size_t seen = client->messages().size();
        send({request("getStatus")});
        const auto answers = client->waitFor(seen + 1, 250);
        for (std::size_t k = seen; k < answers.size(); ++k)
            updated |= parsed(answers[k]).value("version", 0) == 5021;
    }
    EXPECT_TRUE(updated);
    EXPECT_EQ(server.connections(), 1);
}

// A full page of the log (100 entries, names of the longest 17 characters, 32-bit values)
// over MQTT: each entry carries only its six members, and the answer is larger than 10240
// bytes, which is why the configurator accepts answers up to 256 KiB while its requests stay
// within 10240 bytes.
TEST_F(MqttTest, AFullLogPageOfLongNamesComesWhole) {
    start();
    Json entries = Json::array();
    for (int i = 0; i < 100; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "caudal_entrada_%02d", i); // 17 characters
        // -123456.7 as a float: "-123456.7" on the device.
        entries.push_back({{"name", name},
                           {"var_type", 0x41},
                           {"parameter", 0xC7F1205A},
                           {"time", 1765700000 + i * 60}});
    }
    send({request("importLog", {{"reset", true}, {"entries", entries}}),
          request("getLogRange", {{"from", 0}, {"count", 100}})});
    const auto answers = client->waitFor(2);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(parsed(answers[0])["total_count"], 100) << answers[0].payload.toStdString();
    const Json page = parsed(answers[1]);
    ASSERT_EQ(page["entries"].size(), 100u) << answers[1].payload.left(300).toStdString();
    for (const Json& e : page["entries"]) {
        EXPECT_EQ(e.size(), 6u) << e.dump();
        EXPECT_EQ(e["name"].get<std::string>().size(), 17u);
        EXPECT_EQ(e["value"], "-123456.7");
    }
    // The PUBLISH packet: fixed header (1 + 2 length bytes), topic length and topic, packet
    // id (QoS 1), payload.
    const std::size_t packet =
        1 + 2 + 2 + std::strlen(kResponseTopic) + 2 + std::size_t(answers[1].payload.size());
    EXPECT_GT(packet, 10240u);
    EXPECT_LT(packet, 16384u); // and the 2 length bytes above were right
}

TEST(MqttCommandLine, RefusesIncompleteMqttOptions) {
    const QStringList cases[] = {
        {"--password", "x", "--mqtt-broker", "127.0.0.1:1883"}, // no topic
        {"--password", "x", "--mqtt-broker", "127.0.0.1", "--mqtt-topic", "t"},
        {"--password", "x", "--mqtt-broker", "127.0.0.1:1883", "--mqtt-topic", "a/+/b"},
        {"--password", "x", "--mqtt-broker", "127.0.0.1:1883", "--mqtt-topic", "a/#"},
        {"--password", "x", "--mqtt-broker", "127.0.0.1:1883", "--mqtt-topic", "t",
         "--mqtt-password", "p"}, // password without user
        {"--http", "127.0.0.1:0", "--password", "x", "--mqtt-topic", "t"}, // topic alone
    };
    for (const QStringList& args : cases) {
        QByteArray out, err;
        EXPECT_EQ(SimProcess::runToEnd(args, &out, &err), 2) << args.join(' ').toStdString();
        EXPECT_TRUE(err.startsWith("nodeq-sim: ")) << err.toStdString();
    }
}

} // namespace
