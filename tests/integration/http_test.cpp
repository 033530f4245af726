// The device HTTP commands (rtu_*) of the configurator against the simulator's HTTP API.
#include "batch_session.h"
#include "device_http.h"
#include "support/sim_process.h"

#include <gtest/gtest.h>

using namespace ostrel::integration;
using nodeq_sim::test::kPassword;
using nodeq_sim::test::SimProcess;

namespace {

// Sends the configurator's HTTP commands to a simulator and checks the answers, the refusals and
// the state left behind. The fixture starts one simulator and one configurator session for each
// test, so what a test changes does not reach the next. SetUp logs in through DeviceHttp, and call
// then adds host and token to each command. Tests turn to app directly when they need a password
// or token that DeviceHttp would not send.
class HttpIntegration : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests can count on a live
    // session.
    void SetUp() override {
        ASSERT_NE(sim.port(), 0) << sim.standardError().toStdString();
        ASSERT_TRUE(app.started());
        const CommandResult auth = http.login();
        ASSERT_TRUE(auth.ok) << auth;
    }
    CommandResult call(const std::string& command, Json args = Json::object()) {
        return http.call(command, std::move(args));
    }

    // The order of these members matters: host reads the port of sim, and http takes both app and
    // host, so each must be built before the one that uses it.
    SimProcess sim{{"--tick-ms", "100"}};
    BatchSession app;
    const std::string host = "127.0.0.1:" + std::to_string(sim.port());
    DeviceHttp http{app, host};
};

TEST_F(HttpIntegration, LoginRefusesAWrongPasswordAndStatusShowsTheDevice) {
    const CommandResult wrong = app.call("rtu_auth", {{"host", host}, {"password", "nope"}});
    ASSERT_FALSE(wrong.ok) << wrong;
    EXPECT_NE(wrong.error.find("Contraseña incorrecta"), std::string::npos) << wrong.error;
    const CommandResult status = call("rtu_get_status");
    ASSERT_TRUE(status.ok) << status;
    EXPECT_EQ(status.result["version"], 5000);
    EXPECT_EQ(status.result["model"], 4);
    // A token the device never issued.
    const CommandResult stale =
        app.call("rtu_get_status", {{"host", host}, {"token", "0123456789abcdef"}});
    ASSERT_FALSE(stale.ok);
    // DeviceHttp looks for this same 401 in the error text to decide when to drop its token.
    EXPECT_NE(stale.error.find("401"), std::string::npos) << stale.error;
}

TEST_F(HttpIntegration, ConfigurationRoundTrip) {
    const CommandResult before = call("rtu_get_config", {{"module", "ntp"}});
    ASSERT_TRUE(before.ok) << before;
    // The whole module is read, edited and sent back, so the final comparison also covers the
    // fields that were not touched.
    Json ntp = before.result;
    ASSERT_TRUE(ntp.contains("timezone")) << ntp.dump();
    ntp["timezone"] = -3;
    ntp["server"] = "time.example.test";
    const CommandResult set = call("rtu_set_config", {{"module", "ntp"}, {"data", {{"ntp", ntp}}}});
    ASSERT_TRUE(set.ok) << set;
    const CommandResult after = call("rtu_get_config", {{"module", "ntp"}});
    ASSERT_TRUE(after.ok) << after;
    EXPECT_EQ(after.result, ntp);
    // A key of another module is refused and changes nothing.
    const CommandResult wrong =
        call("rtu_set_config", {{"module", "ntp"}, {"data", {{"modbus", {{"slave_id", 9}}}}}});
    EXPECT_FALSE(wrong.ok) << wrong;
    // Read from the module the stray key belongs to: it still has 1, not the 9 that was sent.
    EXPECT_EQ(call("rtu_get_config", {{"module", "modbus"}}).result["slave_id"], 1);
}

TEST_F(HttpIntegration, OutputsFollowTheCommands) {
    ASSERT_TRUE(call("rtu_set_dout", {{"number", 1}, {"state", 1}}).ok);
    EXPECT_EQ(call("rtu_get_io_status").result["dout"][1], 1);
    // Switching back off after a confirmed 1 shows that the 0 comes from the command and not from
    // the initial state.
    ASSERT_TRUE(call("rtu_set_dout", {{"number", 1}, {"state", 0}}).ok);
    EXPECT_EQ(call("rtu_get_io_status").result["dout"][1], 0);
    const CommandResult missing = call("rtu_set_dout", {{"number", 13}, {"state", 1}});
    ASSERT_FALSE(missing.ok);
    EXPECT_NE(missing.error.find("no existe"), std::string::npos) << missing.error;
}

TEST_F(HttpIntegration, LogStatusRangeAndClear) {
    const CommandResult status = call("rtu_log_status");
    ASSERT_TRUE(status.ok) << status;
    const int total = status.result["total_count"].get<int>();
    // Three entries guarantee that positions 1 and 2, requested next, both exist.
    ASSERT_GE(total, 3);
    const CommandResult range = call("rtu_get_log", {{"from", 1}, {"count", 2}});
    ASSERT_TRUE(range.ok) << range;
    ASSERT_EQ(range.result["entries"].size(), 2u) << range.result.dump();
    // index is the position in the whole log, not in the page returned.
    EXPECT_EQ(range.result["entries"][0]["index"], 1);
    ASSERT_TRUE(call("rtu_log_clear").ok);
    EXPECT_EQ(call("rtu_log_status").result["total_count"], 0);
}

TEST_F(HttpIntegration, DebugConsoleFollowsTheDevice) {
    // The largest 32-bit number lies past the end of the text, so the answer is empty and its
    // cursor marks the current end.
    const CommandResult end = call("rtu_get_debug_log", {{"from", 4294967295u}});
    ASSERT_TRUE(end.ok) << end;
    EXPECT_EQ(end.result["text"], "");
    const auto cursor = end.result["cursor"].get<std::uint64_t>();
    // Something the device writes on its console after that point: an output switched.
    ASSERT_TRUE(call("rtu_set_dout", {{"number", 0}, {"state", 1}}).ok);
    const CommandResult next = call("rtu_get_debug_log", {{"from", cursor}});
    ASSERT_TRUE(next.ok) << next;
    // Searched for, not compared whole, as the device may write other lines in between.
    EXPECT_NE(next.result["text"].get<std::string>().find("OUT0 ON"), std::string::npos)
        << next.result.dump();
    EXPECT_GT(next.result["cursor"].get<std::uint64_t>(), cursor);
    EXPECT_TRUE(call("rtu_debug_command", {{"cmd", "-io#"}}).ok);
}

} // namespace
