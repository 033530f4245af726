// The rest of the device HTTP commands against the simulator: password change, script control
// and the slaves map of an uploaded script, log import and resend, the crash log, setting the
// clock, script variables and both firmware updates.
#include "batch_session.h"
#include "device_http.h"
#include "support/image_server.h"
#include "support/sim_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <device/device_constants.h>
#include <gtest/gtest.h>

using namespace ostrel::integration;
using nodeq_sim::test::ImageServer;
using nodeq_sim::test::kPassword;
using nodeq_sim::test::SimProcess;

namespace {

// Drives the configurator's device commands end to end and judges most of them by what later
// commands read back. A test starts a simulator and logs in, through start() or, when it needs its
// own address, by building sim and calling connect() itself. This has to come first, because http
// is null until connect() creates it and both call() and status() go through it. Commands then
// travel from DeviceHttp, which adds host and token, into the one batch session in app, whose
// events a test can also inspect.
class DeviceCommands : public ::testing::Test {
protected:
    void start(const QStringList& extra = {}) {
        sim = std::make_unique<SimProcess>(extra);
        // Port 0 ends start() here, before a login is tried against a simulator that has no HTTP
        // port to offer.
        ASSERT_NE(sim->port(), 0) << sim->standardError().toStdString();
        connect("127.0.0.1:" + std::to_string(sim->port()));
    }
    void connect(const std::string& host) {
        http = std::make_unique<DeviceHttp>(app, host);
        const CommandResult auth = http->login();
        ASSERT_TRUE(auth.ok) << auth;
    }
    // The arguments are taken by value because DeviceHttp::call writes host and token into them
    // before sending.
    CommandResult call(const std::string& command, Json args = Json::object()) {
        return http->call(command, std::move(args));
    }
    // A failed call is recorded but does not stop the test: the caller still gets the result,
    // which is null unless the session filled it in.
    Json status() {
        const CommandResult s = call("rtu_get_status");
        EXPECT_TRUE(s.ok) << s;
        return s.result;
    }
    // After a firmware update the device restarts and forgets its tokens; the version it
    // reports once it is back (the last one seen when it never reports `version`).
    Json waitForVersion(int version) {
        // Starts as null, which equals no number, so the loop polls at least once.
        Json reported;
        // At most 150 rounds with 100 ms between them, so about 15 seconds plus the time the calls
        // take.
        for (int i = 0; i < 150 && reported != version; ++i) {
            // Failures are expected while the device is down. A 401 makes DeviceHttp drop its
            // token, so the next round logs in again without help from here.
            const CommandResult s = call("rtu_get_status");
            if (s.ok)
                reported = s.result["version"];
            if (reported != version)
                QThread::msleep(100);
        }
        return reported;
    }

    // Declared before http, which keeps a reference to it: members are destroyed in reverse order,
    // so the session outlives its user.
    BatchSession app;
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<DeviceHttp> http;
};

TEST_F(DeviceCommands, PasswordChangeTakesEffectAndAWrongCurrentOneIsRefused) {
    start();
    // The refused attempt comes first. It must leave the password alone, since the next call still
    // gives kPassword as the current one.
    const CommandResult wrong =
        call("rtu_change_password", {{"actual", "no-es-esta"}, {"next", "nueva-clave-3"}});
    EXPECT_FALSE(wrong.ok) << wrong;
    EXPECT_FALSE(wrong.error.empty());

    const CommandResult changed =
        call("rtu_change_password", {{"actual", kPassword}, {"next", "nueva-clave-3"}});
    ASSERT_TRUE(changed.ok) << changed;
    // Goes straight to the session, as DeviceHttp::login can only send kPassword. Both logins name
    // the host themselves because nothing adds it on this path.
    const CommandResult old =
        app.call("rtu_auth", {{"host", http->host()}, {"password", kPassword}});
    EXPECT_FALSE(old.ok) << old;
    EXPECT_NE(old.error.find("Contraseña incorrecta"), std::string::npos) << old.error;
    EXPECT_TRUE(app.call("rtu_auth", {{"host", http->host()}, {"password", "nueva-clave-3"}}).ok);
}

TEST_F(DeviceCommands, AnUploadedScriptRunsStopsAndListsItsSlaves) {
    start({"--tick-ms", "100"});
    const CommandResult compiled =
        app.call("script_compile",
                 {{"source", "slave(modbus_tcp_lan, 192.168.1.10, 502, 1, 30, big_endian) {\n"
                             "  int r = query(holding_registers, 0, r);\n"
                             "}\n"
                             "task { delay(1000); }\n"}});
    ASSERT_TRUE(compiled.ok && compiled.result["success"] == true) << compiled;
    // The compiler's fields are uploaded as they are, with only the run flag added so that the
    // device starts the script.
    Json script = compiled.result["fields"];
    script["run"] = 1;
    ASSERT_TRUE(call("rtu_set_config", {{"module", "script"}, {"data", {{"script", script}}}}).ok);

    EXPECT_EQ(status()["script_running"], true);
    const CommandResult slaves = call("rtu_get_slaves");
    ASSERT_TRUE(slaves.ok) << slaves;
    ASSERT_FALSE(slaves.result.empty()) << slaves.result.dump();
    EXPECT_EQ(slaves.result[0]["iface"], 1) << slaves.result.dump();
    EXPECT_TRUE(slaves.result[0]["error"].is_boolean()) << slaves.result.dump();

    ASSERT_TRUE(call("rtu_script_stop").ok);
    EXPECT_EQ(status()["script_running"], false);
    // Stopping must also reach the stored configuration: run was uploaded as 1 and now reads 0.
    EXPECT_EQ(call("rtu_get_config", {{"module", "script"}}).result["run"], 0);
    ASSERT_TRUE(call("rtu_script_resume").ok);
    EXPECT_EQ(status()["script_running"], true);
}

// The parameter is unsigned 32-bit because it holds a value's raw bits whatever its type; time is
// in seconds since 1970.
Json logEntry(const std::string& name, int varType, std::uint32_t parameter, double time) {
    return {{"name", name}, {"var_type", varType}, {"parameter", parameter}, {"time", time}};
}

TEST_F(DeviceCommands, ALogImportedReadsBackAndResendMarksEntriesPending) {
    start();
    const double t = 1718454600; // 2024-06-15 12:30:00 UTC
    // Log records carry the raw 32 bits and the variable's type byte.
    const Json entries = {logEntry("temp", 0x41, 1101266944, t), // float 20.5
                          logEntry("nivel", 0x10, 42, t + 60),
                          logEntry("energia", 0x31, 70000, t + 120)};
    // With reset the import replaces what the log held, so the total below is exactly these three,
    // none of them pending.
    const CommandResult imported = call("rtu_log_import", {{"reset", true}, {"entries", entries}});
    ASSERT_TRUE(imported.ok) << imported;
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(call("rtu_log_status").result, (Json{{"total_count", 3}, {"pending_count", 0}}));
    const CommandResult read = call("rtu_get_log", {{"from", 0}, {"count", 10}});
    ASSERT_TRUE(read.ok) << read;
    ASSERT_EQ(read.result["entries"].size(), 3u) << read.result.dump();
    // 1101266944 is 0x41A40000: exponent 131 - 127 = 4 and mantissa 1.28125, so 1.28125 * 16 =
    // 20.5. The value comes back as text, not as a number.
    EXPECT_EQ(read.result["entries"][0]["value"], "20.5");
    EXPECT_EQ(read.result["entries"][2]["name"], "energia");

    const CommandResult resent = call("rtu_resend_log", {{"count", 2}});
    ASSERT_TRUE(resent.ok) << resent;
    EXPECT_EQ(call("rtu_log_status").result["pending_count"], 2);

    // Without reset the entries go after the others; a bad record refuses the whole call.
    ASSERT_TRUE(
        call("rtu_log_import",
             {{"reset", false}, {"entries", Json::array({logEntry("extra", 0x10, 1, t + 180)})}})
            .ok);
    EXPECT_EQ(call("rtu_log_status").result["total_count"], 4);
    // This call asks for a reset too, so a total that stays at 4 shows the record was refused
    // before anything was cleared.
    const CommandResult bad = call(
        "rtu_log_import",
        {{"reset", true}, {"entries", Json::array({logEntry("nombre-demasiado-largo", 0, 1, t)})}});
    EXPECT_FALSE(bad.ok) << bad;
    EXPECT_EQ(call("rtu_log_status").result["total_count"], 4);
}

TEST_F(DeviceCommands, TheCrashLogIsReadByRange) {
    start();
    const CommandResult s = call("rtu_get_crash_log_status");
    ASSERT_TRUE(s.ok) << s;
    const int total = s.result["total_count"];
    // With two or more entries, the range read from total - 1 below starts somewhere other than
    // the first entry.
    ASSERT_GE(total, 2);
    const CommandResult all = call("rtu_get_crash_log", {{"from", 0}, {"count", total}});
    ASSERT_TRUE(all.ok) << all;
    ASSERT_EQ(all.result["entries"].size(), std::size_t(total)) << all.result.dump();
    // Sequence numbers start at 1, while the positions given in from start at 0.
    EXPECT_EQ(all.result["entries"][0]["sequence"], 1);
    // Asks for 20 entries where one is left: the range is cut at the end of the log rather than
    // refused.
    const CommandResult last = call("rtu_get_crash_log", {{"from", total - 1}, {"count", 20}});
    ASSERT_TRUE(last.ok) << last;
    ASSERT_EQ(last.result["entries"].size(), 1u);
    EXPECT_EQ(last.result["entries"][0], all.result["entries"][total - 1]);
}

TEST_F(DeviceCommands, SettingTheClockShowsInTheStatus) {
    start();
    // With timezone 0 the hour that is set should be the hour that is shown.
    ASSERT_TRUE(
        call("rtu_set_config", {{"module", "ntp"}, {"data", {{"ntp", {{"timezone", 0}}}}}}).ok);
    // 29 February exists in 2028, a leap year, so the date must not roll over to 1 March.
    const CommandResult set = call(
        "rtu_sync_time",
        {{"hour", 21}, {"minute", 45}, {"second", 30}, {"day", 29}, {"month", 2}, {"year", 2028}});
    ASSERT_TRUE(set.ok) << set;
    const Json time = status()["time"];
    // The first 16 characters stop at the minutes. Starting from second 30, the clock has half a
    // minute before the compared text changes.
    EXPECT_EQ(time["ts"].get<std::string>().substr(0, 16), "29/02/2028 21:45") << time.dump();
    EXPECT_EQ(time["synced"], true) << time.dump();
    EXPECT_EQ(time["sync_source"], 2) << time.dump();
}

TEST_F(DeviceCommands, ScriptVariablesAreWrittenAndReadInTheirType) {
    start();
    ASSERT_TRUE(
        call("rtu_debug_write_variable",
             {{"address", 8}, {"varType", device::TYPE_FLOAT}, {"value", 20.5}, {"bit", nullptr}})
            .ok);
    ASSERT_TRUE(call("rtu_debug_write_variable",
                     {{"address", 2}, {"varType", device::TYPE_INT}, {"value", -7}})
                    .ok);
    // Writing 1 to bit 4 gives 1 << 4 = 16 in an otherwise zero variable, which is the value read
    // below.
    ASSERT_TRUE(call("rtu_debug_write_variable",
                     {{"address", 3}, {"varType", device::TYPE_UINT}, {"value", 1}, {"bit", 4}})
                    .ok);
    const auto var = [](int address, int varType) {
        return Json{{"address", address}, {"varType", varType}, {"system", false}};
    };
    const CommandResult read =
        call("rtu_debug_variables",
             {{"vars", Json::array({var(8, device::TYPE_FLOAT), var(2, device::TYPE_INT),
                                    var(3, device::TYPE_UINT)})}});
    ASSERT_TRUE(read.ok) << read;
    // Values come back in the order of the request. 20.5 has an exact 32-bit float form, so plain
    // equality works.
    EXPECT_EQ(read.result, (Json{20.5, -7, 16}));
}

TEST_F(DeviceCommands, AnUpdateFromAUrlInstallsTheImage) {
    start({"--restart-ms", "300", "--install-ms", "300"});
    const QByteArray image = ImageServer::imageWithVersion(5001, 40'000);
    // Must live until the version check ends, because the device fetches the image from it after
    // the command was sent.
    ImageServer server(image, {});
    const CommandResult started = call("rtu_ota_from_url", {{"url", server.url().toStdString()}});
    ASSERT_TRUE(started.ok) << started;
    // An accepted command does not prove an install; the version reported after the restart does.
    EXPECT_EQ(waitForVersion(5001), 5001);
}

// The device's HTTP API on port 80 of an address of its own (the firmware update needs it;
// the tests run as root), fed the image packaged with the configurator.
TEST_F(DeviceCommands, ThePackagedImageIsServedToTheDevice) {
    const QString address = QStringLiteral("127.0.3.21");
    sim = std::make_unique<SimProcess>(
        // The whole packaged image (1.5 MiB) without the device's download pace.
        QStringList{"--http", address + ":80", "--restart-ms", "300", "--install-ms", "300",
                    "--ota-rate-kibps", "0", "--firmware-version", "4900"},
        true, false);
    // Waits until the simulator announces its HTTP API; a login sent earlier could find nobody
    // listening.
    ASSERT_FALSE(sim->waitForLine("^nodeq-sim: HTTP API on ").isEmpty())
        << sim->standardError().toStdString();
    // The host carries no port here, so HTTP's default of 80 applies.
    connect(address.toStdString());

    const CommandResult read = app.call("rtu_read_build_bin", Json::object());
    ASSERT_TRUE(read.ok) << read;
    // Reads the same image directly from the application's folder, to check the command's answer
    // against it.
    QFile packaged(QFileInfo(QStringLiteral(OSTREL_APP_PATH)).dir().filePath("rtu.bin"));
    ASSERT_TRUE(packaged.open(QIODevice::ReadOnly));
    const QByteArray bytes = packaged.readAll();
    // The command answers with one JSON number per byte, so the array and the file have equal
    // lengths.
    ASSERT_EQ(read.result.size(), std::size_t(bytes.size()));
    ASSERT_TRUE(bytes.startsWith("NODEQFW"));
    // The version follows the seven-letter mark, low byte first: 0x89 0x13 would be 0x1389, or
    // 5001. The casts matter where char is signed, as 0x89 would turn negative and its sign bits
    // would swamp the high byte.
    const int version =
        static_cast<unsigned char>(bytes[7]) | (static_cast<unsigned char>(bytes[8]) << 8);

    const CommandResult sent =
        call("rtu_ota_from_file", {{"fileBytes", read.result}, {"fileName", "rtu.bin"}});
    ASSERT_TRUE(sent.ok) << sent;
    // Calling back() on an empty vector is undefined, so this has to stop the test first.
    ASSERT_FALSE(app.events().empty());
    EXPECT_EQ(app.events().back()["payload"],
              (Json{{"sent", bytes.size()}, {"total", bytes.size()}}));
    EXPECT_EQ(waitForVersion(version), version);
}

} // namespace
