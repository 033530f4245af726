// The configurator's Modbus TCP commands against the simulator's Modbus front end on port 502
// of 127.0.1.x (the tests run as root): register access, the legacy version check and the
// legacy firmware update, whose image the simulator then downloads over HTTP.
#include "batch_session.h"
#include "device_http.h"
#include "support/image_server.h"
#include "support/sim_process.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>
#include <device/device_constants.h>
#include <gtest/gtest.h>

using namespace ostrel::integration;
using nodeq_sim::test::ImageServer;
using nodeq_sim::test::kPassword;
using nodeq_sim::test::SimProcess;

namespace {

// Sends Modbus commands to simulators on loopback addresses of their own and checks the answers,
// the error texts and what the device did. deviceAt starts a simulator and returns its owner,
// which a test must hold for as long as it talks to the device. The update tests also open an HTTP
// view of the same device with httpOf, to set the script running beforehand and inspect it
// afterwards. modbusWrites turns the device's console into a list of register numbers, so a
// refused update can be told from a completed one and the order of writes compared.
std::unique_ptr<SimProcess> deviceAt(const std::string& address, QStringList extra = {}) {
    auto sim = std::make_unique<SimProcess>(QStringList{"--modbus", QString::fromStdString(address),
                                                        "--restart-ms", "500", "--install-ms",
                                                        "300", "--ota-rate-kibps", "0"} +
                                            extra);
    // Waits for the listener to be announced, so the first command cannot arrive too early. It is
    // an EXPECT because gtest's ASSERT macros need a function that returns void.
    EXPECT_FALSE(sim->waitForLine("^nodeq-sim: Modbus TCP on ").isEmpty())
        << sim->standardError().toStdString();
    return sim;
}

// The device's HTTP API beside its Modbus, to look at what Modbus did.
DeviceHttp httpOf(BatchSession& app, const SimProcess& sim) {
    // No login happens here: the token is empty, so the first call logs in. The returned object
    // refers to app, which must outlive it.
    return DeviceHttp(app, "127.0.0.1:" + std::to_string(sim.port()));
}

// The holding registers written over Modbus, in order, as the device's console tells them.
std::vector<int> modbusWrites(DeviceHttp& http) {
    std::string text;
    std::uint64_t from = 0;
    // The cap of 64 chunks ends the loop even if the console keeps growing while it is read.
    for (int i = 0; i < 64; ++i) {
        const CommandResult chunk = http.call("rtu_get_debug_log", {{"from", from}});
        // Empty text means the reader has caught up. A failed call also ends the reading, with
        // whatever was collected so far.
        if (!chunk.ok || chunk.result["text"].get<std::string>().empty())
            break;
        // Chunks are joined before the search, so a message cut in two by a chunk boundary is
        // still found.
        text += chunk.result["text"].get<std::string>();
        from = chunk.result["cursor"].get<std::uint64_t>();
    }
    std::vector<int> writes;
    // Captures the register: "Escritura Modbus en 83" gives 83.
    static const QRegularExpression write(R"(Escritura Modbus en (\d+))");
    for (const auto& m : write.globalMatch(QString::fromStdString(text)))
        writes.push_back(m.captured(1).toInt());
    return writes;
}

TEST(ModbusIntegration, RegistersReadAndWritten) {
    const std::string host = "127.0.1.50";
    auto sim = deviceAt(host, {"--firmware-version", "4711"});
    BatchSession app;
    // The version is read from input register 8. Even a single register comes back as an array.
    const CommandResult version =
        app.call("rtu_read_input_regs", {{"host", host}, {"start", 8}, {"count", 1}});
    ASSERT_TRUE(version.ok) << version;
    EXPECT_EQ(version.result, Json::array({4711}));

    // 65535 is the largest value a register holds; reading it back shows that it is not taken for
    // a signed -1.
    ASSERT_TRUE(app.call("rtu_write_holding_regs",
                         {{"host", host}, {"start", 1000}, {"values", {1, 2, 65535}}})
                    .ok);
    EXPECT_EQ(
        app.call("rtu_read_holding_regs", {{"host", host}, {"start", 1000}, {"count", 3}}).result,
        Json::array({1, 2, 65535}));

    const CommandResult unmapped =
        app.call("rtu_read_holding_regs", {{"host", host}, {"start", 900}, {"count", 2}});
    EXPECT_EQ(unmapped.error, "Modbus exception: Illegal data address") << unmapped;
    const CommandResult guarded =
        app.call("rtu_write_holding_regs", {{"host", host}, {"start", 3000}, {"values", {7}}});
    EXPECT_EQ(guarded.error, "Modbus exception: Illegal data value") << guarded;
    // Modbus allows at most 125 registers in one read, so 126 is the first count to be refused.
    const CommandResult overLimit =
        app.call("rtu_read_holding_regs", {{"host", host}, {"start", 1000}, {"count", 126}});
    EXPECT_EQ(overLimit.error, "Modbus exception: Illegal data value") << overLimit;
}

TEST(ModbusIntegration, FaultsShowAsTheClientsTexts) {
    {
        auto sim = deviceAt("127.0.1.51", {"--modbus-exception", "4:8:6"});
        BatchSession app;
        const CommandResult busy = app.call("rtu_check_legacy_version", {{"host", "127.0.1.51"}});
        EXPECT_EQ(busy.error, "Modbus exception: Server device busy") << busy;
    }
    // Started after the block above, which has already closed its own device and session.
    auto silent = deviceAt("127.0.1.52", {"--modbus-no-answer"});
    BatchSession app;
    QElapsedTimer clock;
    clock.start();
    const CommandResult check = app.call("rtu_check_legacy_version", {{"host", "127.0.1.52"}});
    EXPECT_EQ(check.error, "No hubo respuesta del dispositivo por Modbus") << check;
    // The text alone would also fit an immediate failure; the elapsed time shows that the client
    // really waited before giving up.
    EXPECT_GE(clock.elapsed(), 4900);
}

TEST(ModbusIntegration, LegacyUpdateRefusesVersionsBelow3302AndWritesNothing) {
    const std::string host = "127.0.1.53";
    // One below the lowest version accepted, 3302.
    auto sim = deviceAt(host, {"--firmware-version", "3301"});
    BatchSession app;
    DeviceHttp http = httpOf(app, *sim);
    // Sets the run flag first, so that an update that wrongly stopped the script would show as 0
    // at the end.
    ASSERT_TRUE(
        http.call("rtu_set_config", {{"module", "script"}, {"data", {{"script", {{"run", 1}}}}}})
            .ok);
    EXPECT_EQ(app.call("rtu_check_legacy_version", {{"host", host}}).result, 3301);

    // The image is newer than the device, so only the installed version can be the reason for the
    // refusal.
    const CommandResult update = app.call(
        "rtu_ota_legacy",
        {{"host", host}, {"fileBytes", bytesArg(ImageServer::imageWithVersion(3400, 3000))}});
    EXPECT_EQ(update.error, "Versión de firmware 3301 no soportada. Versión mínima para "
                            "actualizar desde aquí: 3302.")
        << update;
    // Nothing written: the download registers are empty, the script still runs, no download.
    const CommandResult low =
        app.call("rtu_read_holding_regs", {{"host", host}, {"start", 28}, {"count", 57}});
    ASSERT_TRUE(low.ok) << low;
    // Registers 28 to 84 (28 + 57 - 1) take in the URL and OTA control registers of both layouts
    // used below: 28 and 78, 30 and 80.
    for (const Json& v : low.result)
        EXPECT_EQ(v, 0) << low.result.dump();
    EXPECT_EQ(http.call("rtu_get_config", {{"module", "script"}}).result["run"], 1);
    EXPECT_TRUE(modbusWrites(http).empty());
    EXPECT_EQ(http.call("rtu_get_ota_status").result["active"], false);
    // Inactive alone is not enough, as a finished download is inactive too; a total of 0 shows
    // that none began.
    EXPECT_EQ(http.call("rtu_get_ota_status").result["total"], 0);
}

// One installed version and the registers its update must write. Each case has an address of its
// own. A write that spans several registers counts once, by its first: the URL appears only as 28
// or 30.
struct LegacyCase {
    int version;
    const char* host;
    std::vector<int> writes; // protection, script run, URL, OTA control
};

class LegacyUpdate : public ::testing::TestWithParam<LegacyCase> {};

TEST_P(LegacyUpdate, TheDeviceDownloadsTheImageAndComesBackWithItsVersion) {
    const LegacyCase& c = GetParam();
    auto sim = deviceAt(c.host, {"--firmware-version", QString::number(c.version)});
    BatchSession app;
    DeviceHttp http = httpOf(app, *sim);
    // The script is set to run so that the 0 read at the end can only come from the update.
    ASSERT_TRUE(
        http.call("rtu_set_config", {{"module", "script"}, {"data", {{"script", {{"run", 1}}}}}})
            .ok);
    const CommandResult check = app.call("rtu_check_legacy_version", {{"host", c.host}});
    ASSERT_EQ(check.result, c.version) << check;

    // The image must carry another version than the device, or the final check would pass without
    // an install: 3302 gets 3303, while 4300 jumps to 5000.
    const int next = c.version == 4300 ? 5000 : c.version + 1;
    const QByteArray image = ImageServer::imageWithVersion(next, 150'000);
    const CommandResult update =
        app.call("rtu_ota_legacy", {{"host", c.host}, {"fileBytes", bytesArg(image)}});
    ASSERT_TRUE(update.ok) << update;
    EXPECT_TRUE(update.result.is_null());
    // The image went out in 4096-byte chunks, the last event the whole size.
    ASSERT_FALSE(app.events().empty());
    EXPECT_EQ(app.events().back()["payload"],
              (Json{{"sent", image.size()}, {"total", image.size()}}));
    // The writes landed at the version's registers, in this order.
    EXPECT_EQ(modbusWrites(http), c.writes);

    // The device reports the whole image (until it restarts to install it) and stopped its
    // script on the way.
    bool reported = false;
    // Polls every 25 ms, for about a second plus call time, because the finished figures may be
    // gone once the device restarts.
    for (int i = 0; i < 40 && !reported; ++i) {
        const CommandResult ota = http.call("rtu_get_ota_status");
        // All the conditions must hold in one answer: inactive is also true before a download, and
        // the sizes tell the two apart.
        reported = ota.ok && ota.result["active"] == false &&
                   ota.result["written"] == image.size() && ota.result["total"] == image.size();
        if (!reported)
            QThread::msleep(25);
    }
    EXPECT_TRUE(reported);

    // After the restart it runs the new version, as Modbus and HTTP both say.
    Json version;
    // While the device is down the call yields no matching version and the loop goes on, for up to
    // 100 rounds 100 ms apart.
    for (int i = 0; i < 100 && version != next; ++i) {
        version = app.call("rtu_check_legacy_version", {{"host", c.host}}).result;
        if (version != next)
            QThread::msleep(100);
    }
    EXPECT_EQ(version, next);
    const CommandResult status = http.call("rtu_get_status");
    // The token predates the restart, so the first call may get a 401. That clears it, and this
    // second call logs in afresh.
    const CommandResult retried = status.ok ? status : http.call("rtu_get_status");
    EXPECT_EQ(retried.result["version"], next) << retried;
    // The stop outlasts the restart: the new firmware does not find the script set to run.
    EXPECT_EQ(http.call("rtu_get_config", {{"module", "script"}}).result["run"], 0);
}

// 3302 keeps the URL and OTA control at 28 and 78, the later cases at 30 and 80. The script
// register moves from 4586 to 5586 and then 5647, and the protection register varies between 81
// and 85. Test names end in the version, and gtest needs them unique, so a version can appear only
// once.
INSTANTIATE_TEST_SUITE_P(Versions, LegacyUpdate,
                         ::testing::Values(LegacyCase{3302, "127.0.1.54", {83, 4586, 28, 78}},
                                           LegacyCase{3350, "127.0.1.57", {85, 5586, 30, 80}},
                                           LegacyCase{3400, "127.0.1.55", {81, 5647, 30, 80}},
                                           LegacyCase{4000, "127.0.1.58", {82, 5647, 30, 80}},
                                           LegacyCase{4300, "127.0.1.56", {83, 5647, 30, 80}}),
                         [](const auto& info) { return std::to_string(info.param.version); });

} // namespace
