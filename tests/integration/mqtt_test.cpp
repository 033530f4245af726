// The configurator's MQTT RPC (mqtt_connect, mqtt_rpc) against the simulator connected as the
// device to a real mosquitto broker.
#include "batch_session.h"
#include "mosquitto_broker.h"
#include "support/sim_process.h"

#include <QThread>
#include <cstdio>
#include <gtest/gtest.h>

using namespace ostrel::integration;
using nodeq_sim::test::kPassword;
using nodeq_sim::test::SimProcess;
using test_support::MosquittoBroker;

namespace {

// Puts a real broker between the configurator and a simulated device and checks requests, login,
// broken answers and large ones. Each test starts the broker first, then the device with deviceOn,
// and only then connects the configurator, since the other two need the broker's address and port.
// Both ends use the topic below; a different one on either side would leave requests unanswered.
// The session lives inside app, so rpc passes just a method and its parameters.
constexpr char kTopic[] = "integration/nodeq-7/rpc";

// Returns only after the device has announced its topic, so that no request goes out before there
// is someone to answer it.
std::unique_ptr<SimProcess> deviceOn(const MosquittoBroker& broker, const QStringList& extra) {
    auto sim = std::make_unique<SimProcess>(
        QStringList{"--mqtt-broker", broker.address(), "--mqtt-topic", kTopic} + extra, true,
        /*http=*/false);
    EXPECT_FALSE(sim->waitForLine("^nodeq-sim: MQTT device on topic ").isEmpty())
        << sim->standardError().toStdString();
    return sim;
}

// The host is a URL with scheme and closing slash, while the port travels in a field of its own.
// Without credentials both strings are sent empty.
Json connectArgs(const MosquittoBroker& broker, const std::string& user = "",
                 const std::string& password = "") {
    return {{"host", "mqtt://127.0.0.1/"},
            {"port", broker.port()},
            {"topic", kTopic},
            {"username", user},
            {"password", password}};
}

// Methods without parameters send JSON null.
CommandResult rpc(BatchSession& app, const std::string& method, const Json& params = nullptr) {
    return app.call("mqtt_rpc", {{"method", method}, {"params", params}});
}

TEST(MqttIntegration, LoginAndStatusThroughTheBroker) {
    MosquittoBroker broker;
    auto sim = deviceOn(broker, {});
    BatchSession app;
    const CommandResult connected = app.call("mqtt_connect", connectArgs(broker));
    ASSERT_TRUE(connected.ok) << connected;

    // A wrong password is still a completed request: the refusal is in the result's error field,
    // which is empty after a good login. That is why the result is compared and not ok.
    EXPECT_EQ(rpc(app, "login", "wrong").result, (Json{{"error", "Contraseña incorrecta"}}));
    EXPECT_EQ(rpc(app, "login", kPassword).result, (Json{{"error", ""}}));
    const CommandResult status = rpc(app, "getStatus");
    ASSERT_TRUE(status.ok) << status;
    EXPECT_EQ(status.result["version"], 5000);
    // A request carried out through MQTT shows in the next answer.
    ASSERT_TRUE(rpc(app, "setDout", {{"number", 1}, {"state", 1}}).ok);
    EXPECT_EQ(rpc(app, "getIoStatus").result["dout"][1], 1);
    EXPECT_TRUE(app.call("mqtt_disconnect", Json::object()).ok);
    // The session is gone, so the request fails with the configurator's own message.
    EXPECT_EQ(rpc(app, "getStatus").error, "No hay sesión MQTT directa activa");
}

TEST(MqttIntegration, ABrokerWithCredentials) {
    MosquittoBroker broker("configurator", "broker-pw-31");
    auto sim = deviceOn(broker, {"--mqtt-user", "configurator", "--mqtt-password", "broker-pw-31"});
    BatchSession app;
    // The same app connects right after this, which shows that a refused attempt does not block a
    // later one.
    const CommandResult refused =
        app.call("mqtt_connect", connectArgs(broker, "configurator", "not-it"));
    EXPECT_FALSE(refused.ok) << refused;
    ASSERT_TRUE(app.call("mqtt_connect", connectArgs(broker, "configurator", "broker-pw-31")).ok);
    // A missing count becomes -1 and fails the check, while any real count passes, even 0.
    EXPECT_EQ(rpc(app, "getLogStatus").result.value("total_count", -1) >= 0, true);
}

TEST(MqttIntegration, AnAnswerThatIsNotJsonFailsThatRequestOnly) {
    MosquittoBroker broker;
    // The fault is tied to one method, so getStatus below gets a proper answer over the same
    // session.
    auto sim = deviceOn(broker, {"--mqtt-fault-not-json", "--fault-method", "getIoStatus"});
    BatchSession app;
    ASSERT_TRUE(app.call("mqtt_connect", connectArgs(broker)).ok);
    const CommandResult garbled = rpc(app, "getIoStatus");
    ASSERT_FALSE(garbled.ok);
    // rfind from position 0 tests the start of the text only; what follows the prefix is left
    // open.
    EXPECT_EQ(garbled.error.rfind("JSON inválido en respuesta MQTT: ", 0), 0u) << garbled.error;
    EXPECT_EQ(rpc(app, "getStatus").result["version"], 5000);
}

TEST(MqttIntegration, ADuplicateAnswerIsDroppedWhenNoRequestWaits) {
    MosquittoBroker broker;
    auto sim = deviceOn(broker, {"--mqtt-fault-twice", "--fault-method", "getLogStatus"});
    BatchSession app;
    ASSERT_TRUE(app.call("mqtt_connect", connectArgs(broker)).ok);
    EXPECT_TRUE(rpc(app, "getLogStatus").result.contains("total_count"));
    // The copy arrived while nothing waited; the next request gets its own answer.
    QThread::msleep(300);
    // The version can only come from getStatus; had the late copy been taken as the answer, the
    // log counts would be here instead.
    EXPECT_EQ(rpc(app, "getStatus").result["version"], 5000);
}

// A full page of the log (100 entries with names of 17 characters) is larger than 10240 bytes
// over MQTT; the configurator takes it whole and the session goes on.
TEST(MqttIntegration, AFullLogPageArrivesWhole) {
    MosquittoBroker broker;
    auto sim = deviceOn(broker, {});
    BatchSession app;
    ASSERT_TRUE(app.call("mqtt_connect", connectArgs(broker)).ok);
    Json entries = Json::array();
    for (int i = 0; i < 100; ++i) {
        // Room for the 17 characters and the closing zero.
        char name[32];
        std::snprintf(name, sizeof name, "nivel_deposito_%02d", i); // 17 characters
        entries.push_back({{"name", name},
                           {"var_type", 0x41},
                           {"parameter", 0xC7F1205A}, // -123456.7
                           {"time", 1765700000 + i * 60}});
    }
    // The reset removes the entries already in the log, so the last one imported has index 99 and
    // the total is exactly 100.
    const CommandResult imported = rpc(app, "importLog", {{"reset", true}, {"entries", entries}});
    ASSERT_TRUE(imported.ok) << imported;
    const CommandResult page = rpc(app, "getLogRange", {{"from", 0}, {"count", 100}});
    ASSERT_TRUE(page.ok) << page;
    ASSERT_EQ(page.result["entries"].size(), 100u);
    // Measured on the result written out again, not on the message itself. Over 100 entries it
    // takes a little more than 102 bytes each, which the long names and values provide.
    EXPECT_GT(page.result.dump().size(), 10240u);
    EXPECT_EQ(page.result["entries"][99]["name"], "nivel_deposito_99");
    EXPECT_EQ(page.result["entries"][99]["index"], 99);
    EXPECT_EQ(rpc(app, "getLogStatus").result["total_count"], 100);
}

} // namespace
