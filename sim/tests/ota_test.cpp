#include "support/http_client.h"
#include "support/image_server.h"
#include "support/sim_process.h"
#include "support/wait.h"

#include <QElapsedTimer>
#include <device/device_constants.h>
#include <gtest/gtest.h>
#include <set>

using namespace nodeq_sim::test;

namespace {

class OtaTest : public ::testing::Test {
protected:
    // The options in extra follow the defaults, so a test that gives --install-ms or
    // --ota-retry-ms again relies on the later value taking effect. It returns void because the
    // ASSERT macros return from the function they stand in.
    void start(QStringList extra = {}) {
        // Quick installs and retries, unless a test asks for the real pace.
        sim = std::make_unique<SimProcess>(
            QStringList{"--restart-ms", "1500", "--install-ms", "300", "--ota-retry-ms", "100"} +
            extra);
        ASSERT_NE(sim->port(), 0);
        api = std::make_unique<Api>(sim->port());
        // The default handed to value() is the outcome the check does not want: false where
        // success is expected, true where a refusal is. An answer without an "ok" member therefore
        // fails both kinds of check.
        ASSERT_EQ(api->login(kPassword).value("ok", false), true);
    }
    Json otaStatus() { return api->get("/api/v1/ota/status")["data"]; }
    Json startOta(const QString& url) {
        return api->post("/api/v1/ota", {{"url", url.toStdString()}});
    }

    // Waits for the device to go silent and come back; a fresh session then reads the status.
    Json statusAfterRestart() {
        // Each probe uses a new client and so has to connect afresh. Only a failed connect counts
        // as silence; a slow answer or an HTTP error does not.
        const bool silent = eventually(
            [&] {
                HttpClient probe(sim->port());
                return probe.request("GET", "/api/v1/ota/status", {}, {}, 300).end ==
                       HttpReply::End::ConnectFailed;
            },
            15000);
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void and this one
        // returns the status.
        EXPECT_TRUE(silent) << "the device never went silent";
        Api fresh(sim->port());
        // Logins fail as long as the device is down, so repeating them also serves as the wait for
        // its return.
        EXPECT_TRUE(eventually([&] { return fresh.login(kPassword).value("ok", false); }, 15000));
        // The old session did not survive the restart.
        Api stale(sim->port());
        // The old token goes into a new client, so the refusal below is about the session and not
        // about a connection that api may still hold. After this point api is logged out as well,
        // and callers go on with the returned status.
        stale.token = api->token;
        EXPECT_EQ(stale.get("/api/v1/status").value("ok", true), false);
        const Json status = fresh.get("/api/v1/status")["data"];
        // Comparing the whole object also rules out an "error" member left over from the download.
        EXPECT_EQ(fresh.get("/api/v1/ota/status")["data"],
                  (Json{{"active", false}, {"written", 0}, {"total", 0}}));
        return status;
    }

    // Declared before api and so destroyed after it: the client goes first, then the process it
    // talks to.
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<Api> api;
};

TEST_F(OtaTest, DownloadsShowsProgressInstallsTheVersionAndRestarts) {
    start();
    // 40,000 bytes in chunks of 4096 make ten chunks, and the 60 ms pauses between them stretch
    // the download to over half a second. That is the time in which the poll below has to catch a
    // partial count and the second command has to arrive.
    const QByteArray image = ImageServer::imageWithVersion(5012, 40'000);
    ImageServer server(image, {.chunkBytes = 4096, .chunkPauseMs = 60});
    const Json answer = startOta(server.url());
    ASSERT_EQ(answer.value("ok", false), true) << answer.dump();

    Json progress;
    EXPECT_TRUE(eventually([&] {
        progress = otaStatus();
        return progress["active"] == true && progress["written"].get<int>() > 0 &&
               progress["written"].get<int>() < image.size();
    })) << progress.dump();
    EXPECT_EQ(progress["total"], image.size());
    // A second command while one runs is refused.
    EXPECT_EQ(startOta(server.url()).value("ok", true), false);

    // A const Json that is not an object throws on [], so is_object() comes first and an answer
    // without data just means another try. The finished state has to be caught before the short
    // install time set by start() is over.
    EXPECT_TRUE(eventually([&] {
        const Json s = otaStatus();
        return s.is_object() && s["active"] == false && s["written"] == image.size();
    }));
    const Json status = statusAfterRestart();
    EXPECT_EQ(status["version"], 5012);
    // One connection also shows that the refused second command did not start a download of its
    // own.
    EXPECT_EQ(server.connections(), 1);
    // value(0) gives an empty line when no request came, which fails the check instead of reading
    // past the end.
    EXPECT_TRUE(server.requestLines().value(0).startsWith("GET /firmware.bin HTTP/1.1"));
}

TEST_F(OtaTest, ABrokenDownloadIsFetchedAgainOnANewConnection) {
    start();
    ImageServer server(ImageServer::imageWithVersion(5020, 30'000), {.breakFirst = 2});
    ASSERT_EQ(startOta(server.url("rtu.bin")).value("ok", false), true);
    EXPECT_EQ(statusAfterRestart()["version"], 5020);
    // Two broken connections and the one that delivered the whole image.
    EXPECT_EQ(server.connections(), 3);
}

TEST_F(OtaTest, AnImageWithoutTheHeaderLeavesTheVersionAsItWas) {
    start({"--firmware-version", "4990"});
    // 5000 times the same letter: the download itself succeeds and the device restarts, but there
    // is no version to take from the image.
    ImageServer server(QByteArray(5000, 'x'), {});
    ASSERT_EQ(startOta(server.url()).value("ok", false), true);
    EXPECT_EQ(statusAfterRestart()["version"], 4990);
}

// A bridge image restarts only the network module: the HTTP API goes away for a while, then
// answers the same session again; the rest of the device ran on.
TEST_F(OtaTest, ABridgeImageRestartsOnlyTheNetworkModule) {
    start();
    ASSERT_EQ(api->post("/api/v1/io/dout", {{"dout", {{"number", 0}, {"state", 1}}}})
                  .value("ok", false),
              true);
    ASSERT_EQ(api->post("/api/v1/ntp/sync", {{"hour", 10},
                                             {"minute", 0},
                                             {"second", 0},
                                             {"day", 14},
                                             {"month", 12},
                                             {"year", 2026}})
                  .value("ok", false),
              true);
    // The readings to compare with later have to be taken before the update starts.
    const Json before = api->get("/api/v1/status")["data"];
    const int boots = api->get("/api/v1/crashlog/status")["data"]["boot_count"];
    // Asking from the highest 32-bit cursor tells where the console stands now. Reading from there
    // later shows only what was written after this moment.
    const std::uint32_t cursor = api->get("/api/v1/debug/log/4294967295")["data"]["cursor"];

    ImageServer server(ImageServer::imageWithVersion(6001, 2000), {});
    ASSERT_EQ(startOta(server.url("ETH.BIN")).value("ok", false), true);
    // The outage has to be seen first. Without this wait the next one could succeed at once, on an
    // answer given before the module went down.
    EXPECT_TRUE(eventually(
        [&] {
            HttpClient probe(sim->port());
            return probe.request("GET", "/api/v1/ota/status", {}, {}, 300).end ==
                   HttpReply::End::ConnectFailed;
        },
        15000))
        << "the network never went down";
    Json after;
    EXPECT_TRUE(eventually(
        [&] {
            after = api->get("/api/v1/status"); // the same token
            return after.value("ok", false);
        },
        15000))
        << after.dump();
    const Json s = after["data"];
    // The 6001 carried by the image must not become the version of the device.
    EXPECT_EQ(s["version"], device::FIRMWARE_VERSION);
    EXPECT_GE(s["uptime"].get<int>(), before["uptime"].get<int>()) << "no power cycle";
    EXPECT_EQ(s["time"]["sync_source"], 2) << "the clock kept its manual setting";
    EXPECT_EQ(api->get("/api/v1/io/status")["data"]["dout"][0], 1);
    EXPECT_EQ(api->get("/api/v1/crashlog/status")["data"]["boot_count"], boots);
    // The console ran on: its cursor goes on from where it was, with no power-on line.
    std::string text;
    std::uint32_t at = cursor;
    // Each read starts at the cursor the previous one returned, and the pieces are joined, so a
    // line split between two reads is still found. It ends at the closing line or after 20 reads.
    for (int i = 0; i < 20 && text.find("Módulo de red reiniciado") == std::string::npos; ++i) {
        const Json chunk = api->get(QStringLiteral("/api/v1/debug/log/%1").arg(at))["data"];
        ASSERT_GE(chunk["cursor"].get<std::uint32_t>(), at);
        text += chunk["text"].get<std::string>();
        at = chunk["cursor"];
    }
    EXPECT_NE(text.find("Reiniciando el módulo de red"), std::string::npos) << text;
    EXPECT_NE(text.find("Módulo de red reiniciado"), std::string::npos) << text;
    EXPECT_EQ(text.find("iniciando (boot #"), std::string::npos);
}

TEST_F(OtaTest, BadUrlsAndFailedDownloadsDoNotRestart) {
    start();
    // No URL at all, a scheme other than HTTP, plain words, and a URL without a host: each is
    // refused in the answer to the command itself.
    for (const char* url : {"", "ftp://127.0.0.1/x.bin", "no es una url", "http:///x.bin"})
        EXPECT_EQ(startOta(url).value("ok", true), false) << url;
    EXPECT_EQ(api->post("/api/v1/ota", Json::object()).value("ok", true), false);

    ImageServer missing(QByteArray(100, 'x'), {.notFound = true});
    // This URL is well formed, so the command is accepted and the failure shows only later, as an
    // "error" member in the status.
    ASSERT_EQ(startOta(missing.url()).value("ok", false), true);
    Json s;
    EXPECT_TRUE(eventually([&] {
        s = otaStatus();
        return s.is_object() && s.contains("error");
    })) << s.dump();
    EXPECT_EQ(s["active"], false);
    EXPECT_EQ(s["total"], 0);
    EXPECT_EQ(s["written"], 0);
    EXPECT_EQ(missing.connections(), 5) << "tried five times";
    // Still up, same session.
    EXPECT_EQ(api->get("/api/v1/status").value("ok", false), true);
}

TEST_F(OtaTest, CredentialsInTheUrlStayOffTheDebugConsole) {
    start();
    // The download is made to fail so that the error text in the status can be searched for the
    // password too.
    ImageServer missing(QByteArray(100, 'x'), {.notFound = true});
    const QString url = missing.url().replace("http://", "http://tecnico:s3cr3t0@");
    ASSERT_EQ(startOta(url).value("ok", false), true);
    ASSERT_TRUE(eventually([&] { return otaStatus().contains("error"); }));
    const std::string console = api->get("/api/v1/debug/log/0")["data"]["text"];
    // Finding the line with the bare host first shows that the download was logged, so the missing
    // password below is not due to an empty console.
    EXPECT_NE(console.find("[ota] Descargando firmware de http://127.0.0.1:"), std::string::npos)
        << console;
    EXPECT_EQ(console.find("s3cr3t0"), std::string::npos);
    EXPECT_EQ(otaStatus().dump().find("s3cr3t0"), std::string::npos);
    EXPECT_TRUE(missing.requestLines().value(0).startsWith("GET /firmware.bin"));
}

// The real pace, seen by a poller every 5 s (the Firmware page over MQTT and ThingsBoard): a
// finished download shows done at least twice before the device restarts...
TEST_F(OtaTest, ADoneDownloadIsSeenTwiceByASlowPoller) {
    // With an install time of 12 s and a small image sent without pauses, the polls at 5 s and 10
    // s both find the download done. The one at 15 s comes after the restart has begun.
    start({"--install-ms", "12000"});
    const QByteArray image = ImageServer::imageWithVersion(5013, 20'000);
    ImageServer server(image, {});
    ASSERT_EQ(startOta(server.url()).value("ok", false), true);
    int done = 0;
    for (int poll = 0; poll < 8; ++poll) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5000));
        const Json answer = api->get("/api/v1/ota/status");
        // At that poll the device is either silent or back without the old session, and both end
        // the loop.
        if (!answer.value("ok", false))
            break; // restarting
        const Json s = answer["data"];
        if (s["active"] == false && s["total"] == image.size() && s["written"] == image.size())
            ++done;
    }
    EXPECT_GE(done, 2);
    // Restarted meanwhile: a new session finds the new version.
    Api fresh(sim->port());
    EXPECT_TRUE(eventually([&] { return fresh.login(kPassword).value("ok", false); }, 15000));
    EXPECT_EQ(fresh.get("/api/v1/status")["data"]["version"], 5013);
}

// ... and a URL that fails at once is seen active (nothing known yet) before it ends as a
// download that never started.
TEST_F(OtaTest, AUrlThatFailsAtOnceIsSeenActiveThenFailed) {
    // Five tries have four pauses of 3 s between them, about 12 s in all. The polls at 5 s and 10
    // s see the download active and the one at 15 s sees it failed, which gives the three records
    // required below.
    start({"--ota-retry-ms", "3000"});
    ImageServer missing(QByteArray(100, 'x'), {.notFound = true});
    ASSERT_EQ(startOta(missing.url()).value("ok", false), true);
    std::vector<Json> seen;
    for (int poll = 0; poll < 5; ++poll) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5000));
        seen.push_back(otaStatus());
        if (seen.back()["active"] == false)
            break;
    }
    ASSERT_GE(seen.size(), 3u);
    // The last record is left out here because it is the failed one, checked on its own
    // afterwards.
    for (std::size_t i = 0; i + 1 < seen.size(); ++i)
        EXPECT_EQ(seen[i], (Json{{"active", true}, {"written", 0}, {"total", 0}})) << i;
    EXPECT_EQ(seen.back()["active"], false);
    EXPECT_EQ(seen.back()["total"], 0);
    EXPECT_NE(seen.back().value("error", "").find("HTTP 404"), std::string::npos)
        << seen.back().dump();
    EXPECT_EQ(missing.connections(), 5);
}

// The device takes the image at its own pace: at 200 KiB/s, 300 KiB need 1.5 s (less the
// last read buffer of 16 KiB, taken at the end), and the polls along the way see it grow. Without a
// pace (0) it is taken as it comes.
TEST_F(OtaTest, TheDownloadRunsAtTheDevicesPace) {
    for (const int rate : {200, 0}) {
        start({"--ota-rate-kibps", QString::number(rate)});
        const QByteArray image = ImageServer::imageWithVersion(5014, 300 * 1024);
        ImageServer server(image, {});
        QElapsedTimer clock;
        clock.start();
        ASSERT_EQ(startOta(server.url()).value("ok", false), true);
        std::set<int> seen;
        EXPECT_TRUE(eventually([&] {
            const Json s = otaStatus();
            seen.insert(s.value("written", 0));
            return s["active"] == false && s["written"] == image.size();
        })) << rate;
        if (rate > 0) {
            EXPECT_GE(clock.elapsed(), 1350) << "faster than the pace";
            EXPECT_GE(seen.size(), 5u) << "polls saw the download grow";
        }
        EXPECT_EQ(statusAfterRestart()["version"], 5014) << rate;
    }
}

// A file name percent-encoded in the URL is the device's file name decoded: a second
// download a browser named "rtu (1).bin", and the bridge image written in escapes.
TEST_F(OtaTest, FileNamesInTheUrlAreDecoded) {
    start({"--ota-rate-kibps", "0"});
    ImageServer server(ImageServer::imageWithVersion(5015, 2000), {});
    ASSERT_EQ(startOta(server.url("rtu%20(1).bin")).value("ok", false), true);
    EXPECT_EQ(statusAfterRestart()["version"], 5015);
    EXPECT_TRUE(server.requestLines().value(0).startsWith("GET /rtu%20(1).bin HTTP/1.1"));

    api = std::make_unique<Api>(sim->port());
    ASSERT_EQ(api->login(kPassword).value("ok", false), true);
    ImageServer bridge(ImageServer::imageWithVersion(6002, 2000), {});
    ASSERT_EQ(startOta(bridge.url("%65th.bin")).value("ok", false), true);
    ASSERT_TRUE(eventually([&] { return otaStatus()["written"] == 2000; }));
    const std::string console = api->get("/api/v1/debug/log/0")["data"]["text"];
    EXPECT_NE(console.find("enviada al módulo bridge Ethernet"), std::string::npos) << console;
}

} // namespace
