// The configurator's Bluetooth LE commands (list_bt_devices, bt_connect, bt_rpc) through its
// simulated radio (--ble-sim) against the simulator's Bluetooth LE front end.
#include "batch_session.h"
#include "support/sim_process.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace ostrel::integration;
using nodeq_sim::test::kPassword;
using nodeq_sim::test::SimProcess;

namespace {

// Group 1 captures the host and port for --ble-sim. The space after the digits ensures that the
// port number has been printed in full.
constexpr char kRadioLine[] = R"(^nodeq-sim: Bluetooth LE radio on (127\.0\.0\.1:\d+) )";
constexpr char kFirstAddress[] = "4E:51:53:00:00:01";

// Many variables at once: a request of several writes and an answer of many notifications.
Json manyVariables() {
    Json vars = Json::array();
    // The addresses run from 0 to 79, and the tests expect 80 values back.
    for (int i = 0; i < 80; ++i)
        vars.push_back({{"address", i}, {"varType", 0}, {"system", false}});
    return vars;
}

class BtIntegration : public ::testing::Test {
protected:
    // The simulator with its radio, and the configurator pointed at that radio.
    void start(const QStringList& extra) {
        // Port 0 lets the system choose, so tests don't compete for a fixed port. The real number
        // is known only from the line awaited next, which is why the configurator starts second.
        sim = std::make_unique<SimProcess>(QStringList{"--ble", "127.0.0.1:0"} + extra, true,
                                           /*http=*/false);
        const QString line = sim->waitForLine(kRadioLine);
        ASSERT_FALSE(line.isEmpty()) << sim->standardError().toStdString();
        const QString target = QRegularExpression(kRadioLine).match(line).captured(1);
        app = std::make_unique<BatchSession>(QStringList{"--ble-sim", target});
        ASSERT_TRUE(app->started());
    }
    CommandResult scan() { return app->call("list_bt_devices", Json::object()); }
    CommandResult connectTo(const std::string& address) {
        return app->call("bt_connect", {{"address", address}});
    }
    // Scans, then connects to the first peripheral.
    void link() {
        // Uses assertions of its own, so a failed scan is reported as such and not as a failed
        // connection. Tests that connect again call connectTo without another scan.
        const CommandResult found = scan();
        ASSERT_TRUE(found.ok) << found;
        ASSERT_FALSE(found.result.empty()) << found;
        const CommandResult connected = connectTo(kFirstAddress);
        ASSERT_TRUE(connected.ok) << connected;
    }
    // params defaults to null, which is sent explicitly for methods without arguments.
    CommandResult rpc(const std::string& method, const Json& params = nullptr) {
        return app->call("bt_rpc", {{"method", method}, {"params", params}});
    }

    // Members are destroyed in reverse order, so the configurator ends while the simulator it
    // talks to still exists.
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<BatchSession> app;
};

TEST_F(BtIntegration, ScanConnectLoginAndStatus) {
    start({"--ble-count", "2", "--ble-name", "Taller"});
    const CommandResult found = scan();
    ASSERT_TRUE(found.ok) << found;
    // The comparison covers the number of devices, their order and the name suffixes: --ble-count
    // 2 with the name Taller gives Taller-1 and Taller-2.
    EXPECT_EQ(found.result,
              (Json::array({{{"address", kFirstAddress}, {"name", "Taller-1"}},
                            {{"address", "4E:51:53:00:00:02"}, {"name", "Taller-2"}}})));
    // Connects to the second device instead of calling link(), which shows that the address is
    // honoured and not just the first entry taken.
    const CommandResult connected = connectTo("4E:51:53:00:00:02");
    ASSERT_TRUE(connected.ok) << connected;

    // A wrong password is a normal answer whose result carries the error text, so result is
    // compared here and not error.
    EXPECT_EQ(rpc("login", "wrong").result, (Json{{"error", "Contraseña incorrecta"}}));
    EXPECT_EQ(rpc("login", kPassword).result, (Json{{"error", ""}}));
    const CommandResult status = rpc("getStatus");
    ASSERT_TRUE(status.ok) << status;
    EXPECT_EQ(status.result["version"], 5000);
    // A request carried out over Bluetooth shows in the next answer.
    EXPECT_EQ(rpc("setDout", {{"number", 1}, {"state", 1}}).result, Json::object());
    // Index 1 matches number 1 in setDout, so outputs are counted from 0.
    EXPECT_EQ(rpc("getIoStatus").result["dout"][1], 1);
    EXPECT_EQ(rpc("debugVariables", manyVariables()).result.size(), 80u);

    EXPECT_TRUE(app->call("bt_disconnect", Json::object()).ok);
    // The configurator keeps running after the disconnect and reports the missing connection as an
    // ordinary error.
    EXPECT_EQ(rpc("getStatus").error, "No hay conexión BT activa");
    EXPECT_EQ(sim->stop(), 0);
    // The login above sent the password over the radio, and it must appear in neither of the
    // simulator's outputs.
    EXPECT_FALSE(sim->standardOutput().contains(kPassword));
    EXPECT_FALSE(sim->standardError().contains(kPassword));
}

TEST_F(BtIntegration, APeripheralWithoutANameIsListedAsNodeq) {
    start({"--ble-fault-no-name"});
    // The configurator fills in a default name, so the device is still listed when the
    // advertisement has none.
    EXPECT_EQ(scan().result, (Json::array({{{"address", kFirstAddress}, {"name", "NodeQ"}}})));
}

TEST_F(BtIntegration, WithoutTheRpcCharacteristicTheUserIsToldToUpdate) {
    start({"--ble-fault-no-rpc"});
    // Scanning and connecting must still succeed. The missing characteristic shows only at the
    // first RPC.
    link();
    EXPECT_EQ(rpc("getStatus").error, "Característica JSON RPC (0xABF2) no disponible: "
                                      "actualizá el firmware del NodeQ");
}

struct AnswerCase {
    const char* name;
    QStringList options;
    std::string error; // what bt_rpc says; empty: the answer arrives whole
};

// GoogleTest finds this by argument type and prints the case's name instead of the raw bytes of
// the struct.
void PrintTo(const AnswerCase& c, std::ostream* out) {
    *out << c.name;
}

// Adds GetParam to the fixture, so each case gets its own simulator and configurator.
class BtAnswerTest : public BtIntegration, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(BtAnswerTest, TheConfiguratorReadsTheAnswerOrSaysWhatWentWrong) {
    const AnswerCase& c = GetParam();
    // Limits the fault to one getStatus call. The login before it and the getStatus after
    // reconnecting must therefore work normally.
    start(c.options + QStringList{"--fault-method", "getStatus", "--fault-count", "1"});
    link();
    EXPECT_EQ(rpc("login", kPassword).result, (Json{{"error", ""}}));
    const CommandResult status = rpc("getStatus");
    if (c.error.empty()) {
        ASSERT_TRUE(status.ok) << status;
        EXPECT_EQ(status.result["version"], 5000);
        // A long answer on the same connection shows that nothing left over from the first one
        // disturbs the next.
        EXPECT_EQ(rpc("debugVariables", manyVariables()).result.size(), 80u);
        return;
    }
    EXPECT_FALSE(status.ok);
    // rfind from position 0 tests for a prefix, because some messages go on with details after the
    // fixed text.
    EXPECT_EQ(status.error.rfind(c.error, 0), 0u) << status;
    // Connected again, the device answers as usual.
    const CommandResult again = connectTo(kFirstAddress);
    ASSERT_TRUE(again.ok) << again;
    // No new login is sent on the second connection, and getStatus is still answered.
    EXPECT_EQ(rpc("getStatus").result["version"], 5000);
}

// The first three cases leave the error empty, so the answer must arrive whole despite noise,
// small pieces or delay. The other three must fail with the given text. The names become part of
// the test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Faults, BtAnswerTest,
    ::testing::Values(
        AnswerCase{"ModbusNoiseIsIgnored", {"--ble-fault-noise"}, ""},
        AnswerCase{"SmallPieces", {"--ble-mtu", "8"}, ""},
        AnswerCase{"LateAnswer", {"--ble-delay-ms", "800"}, ""},
        AnswerCase{"ZeroLength", {"--ble-fault-zero-length"}, "JSON inválido en respuesta BLE: "},
        AnswerCase{"ShortFirstNotification",
                   {"--ble-fault-short-first"},
                   "Respuesta BLE inválida (prefijo de longitud incompleto)"},
        AnswerCase{"LinkClosedMidAnswer",
                   {"--ble-fault-close-mid-answer"},
                   "Conexión BLE cerrada antes de recibir respuesta completa"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
