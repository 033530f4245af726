/*
 * Runs the simulator on a state file, changes things over HTTP, ends the process and checks that a
 * new process on the same file still has them. Runs on one file follow one another, each in a
 * scope that ends before the next begins, while the temporary directory outlives them and removes
 * the file at the end. Also covered are the write when a signal arrives and a file that cannot be
 * parsed, which must end the start with code 1 and keep its content.
 */
#include "support/http_client.h"
#include "support/sim_process.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

using namespace nodeq_sim::test;

namespace {

TEST(StateFile, ConfigurationPasswordAndLogSurviveARestart) {
    QTemporaryDir dir;
    const QString path = dir.filePath("nodeq.json");
    const Json wifiSta = {{"enabled", 1}, {"ssid", "Planta"}, {"password", "wifi-secreta"}};
    {
        SimProcess sim({"--state-file", path});
        ASSERT_NE(sim.port(), 0);
        Api api(sim.port());
        ASSERT_EQ(api.login(kPassword).value("ok", false), true);
        ASSERT_EQ(
            api.post("/api/v1/config/wifi", {{"wifi_ap", {{"enabled", 0}}}, {"wifi_sta", wifiSta}})
                .value("ok", false),
            true);
        ASSERT_EQ(
            api.post("/api/v1/log/import",
                     {{"reset", true},
                      {"entries",
                       {{{"name", "a"}, {"var_type", 0}, {"parameter", 1}, {"time", 1.7e9}},
                        {{"name", "b"}, {"var_type", 0}, {"parameter", 2}, {"time", 1.7e9}}}}})
                .value("ok", false),
            true);
        ASSERT_EQ(api.post("/api/v1/auth/password", {{"actual_psw", kPassword},
                                                     {"new_psw", "otra-clave"},
                                                     {"new_psw_rep", "otra-clave"}})
                      .value("ok", false),
                  true);
        // The process has to be gone before the file and the directory are looked at, so that its
        // last write is done.
        EXPECT_EQ(sim.stop(), 0);
        // The file is the device's storage and holds its password: owner only.
        EXPECT_EQ(QFile::permissions(path), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ReadUser | QFileDevice::WriteUser);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"nodeq.json"})
            << "no temporary file left behind";
        EXPECT_FALSE(sim.standardOutput().contains("otra-clave"));
        EXPECT_FALSE(sim.standardError().contains("otra-clave"));
    }
    {
        SimProcess sim({"--state-file", path}); // started with the old password on the line
        ASSERT_NE(sim.port(), 0);
        Api api(sim.port());
        // Once the file holds a password, it wins over the one on the command line.
        EXPECT_EQ(api.login(kPassword).value("ok", true), false);
        ASSERT_EQ(api.login("otra-clave").value("ok", false), true);
        const Json sta = api.get("/api/v1/config/wifi")["data"]["wifi_sta"];
        for (const auto& [field, value] : wifiSta.items()) // merged into the defaults
            EXPECT_EQ(sta[field], value) << field;
        EXPECT_EQ(api.get("/api/v1/log/status")["data"]["total_count"], 2);
        // The second entry is still the one imported second: the log keeps its order in the file.
        EXPECT_EQ(api.get("/api/v1/log/0/10")["data"]["entries"][1]["name"], "b");
        // The counter is stored too: the first run was boot 1, this one is boot 2.
        EXPECT_EQ(api.get("/api/v1/crashlog/status")["data"]["boot_count"], 2);
    }
    {
        // The password alone is enough on the command line once the file holds one.
        SimProcess sim({"--state-file", path}, false);
        ASSERT_NE(sim.port(), 0);
        EXPECT_EQ(Api(sim.port()).login("otra-clave").value("ok", false), true);
    }
}

TEST(StateFile, SigintAndSigtermWriteTheLatestChangeBeforeExiting) {
    for (const int signal : {SIGINT, SIGTERM}) {
        // A new directory for each signal, so the SIGTERM round cannot pass on a file that the
        // SIGINT round wrote.
        QTemporaryDir dir;
        const QString path = dir.filePath("nodeq.json");
        {
            SimProcess sim({"--state-file", path});
            ASSERT_NE(sim.port(), 0);
            Api api(sim.port());
            ASSERT_EQ(api.login(kPassword).value("ok", false), true);
            ASSERT_EQ(
                api.post("/api/v1/config/info", {{"info", {{"title", "Pozo 4"}, {"version", "3"}}}})
                    .value("ok", false),
                true);
            EXPECT_EQ(sim.stop(signal), 0) << signal; // at once: before any delayed write
        }
        SimProcess sim({"--state-file", path});
        Api api(sim.port());
        ASSERT_EQ(api.login(kPassword).value("ok", false), true);
        // This process was never told the title, so it can only come from what the first one wrote
        // on its way out.
        EXPECT_EQ(api.get("/api/v1/config/info")["data"]["title"], "Pozo 4") << signal;
    }
}

TEST(StateFile, AnUnreadableFileIsReportedAndLeftAlone) {
    QTemporaryDir dir;
    const QString path = dir.filePath("nodeq.json");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{ not json");
    // Closing flushes the text to disk, so the simulator finds the whole of it.
    file.close();
    QByteArray out, err;
    EXPECT_EQ(SimProcess::runToEnd(
                  {"--http", "127.0.0.1:0", "--password", "x", "--state-file", path}, &out, &err),
              1);
    // Standard output stays empty, so the process gave up before it announced anything there.
    EXPECT_TRUE(out.isEmpty());
    EXPECT_TRUE(err.contains("nodeq.json")) << err.toStdString();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Byte for byte as written: the failed start did not replace the file with a default state.
    EXPECT_EQ(file.readAll(), "{ not json");
}

} // namespace
