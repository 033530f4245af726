#include "support/http_client.h"
#include "support/image_server.h"
#include "support/sim_process.h"
#include "support/wait.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace nodeq_sim::test;

namespace {

constexpr std::uint32_t kCurrentEnd = 0xFFFFFFFF;

class DebugTest : public ::testing::Test {
protected:
    void start(QStringList extra = {}) {
        sim = std::make_unique<SimProcess>(extra);
        ASSERT_NE(sim->port(), 0);
        api = std::make_unique<Api>(sim->port());
        ASSERT_EQ(api->login(kPassword).value("ok", false), true);
    }
    Json read(std::uint32_t cursor) {
        const Json answer = api->get(QStringLiteral("/api/v1/debug/log/%1").arg(cursor));
        EXPECT_EQ(answer.value("ok", false), true) << answer.dump();
        return answer["data"];
    }
    Json command(const std::string& cmd) {
        return api->post("/api/v1/debug/command", {{"cmd", cmd}});
    }
    // Requests that each write one line of the "webserver" category.
    void traffic(int requests) {
        for (int i = 0; i < requests; ++i)
            ASSERT_TRUE(api->raw("GET", "/api/v1/ota/status").complete());
    }

    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<Api> api;
};

TEST_F(DebugTest, AllOnesGivesTheCurrentEndAndReadsFollowOnFromIt) {
    start();
    const Json end = read(kCurrentEnd);
    EXPECT_EQ(end["text"], "");
    EXPECT_EQ(end["lost"], 0);
    const std::uint32_t cursor = end["cursor"];

    traffic(3);
    const Json next = read(cursor);
    const std::string text = next["text"];
    EXPECT_EQ(next["lost"], 0);
    EXPECT_EQ(next["cursor"].get<std::uint32_t>(),
              cursor + static_cast<std::uint32_t>(text.size()));
    EXPECT_GE(QString::fromStdString(text).count("[webserver] GET /api/v1/ota/status"), 3) << text;

    // Reading from the new cursor gives only what came after it (this very request's line).
    const Json after = read(next["cursor"]);
    EXPECT_EQ(after["text"].get<std::string>().find("/api/v1/ota/status"), std::string::npos);
    EXPECT_NE(after["text"].get<std::string>().find("GET /api/v1/debug/log/"), std::string::npos);
}

TEST_F(DebugTest, LinesAreTaggedAndColoured) {
    start();
    const Json all = read(0); // from power-on: the boot lines are still in the buffer
    const QString text = QString::fromStdString(all["text"]);
    ASSERT_TRUE(text.endsWith('\n'));
    static const QRegularExpression line(
        R"(^\x1b\[[01];3[0-7]m[EWID] \(\d+\) \[[a-z0-9_-]+\] .*\x1b\[0m$)");
    const QStringList lines = text.split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 3);
    for (const QString& l : lines)
        EXPECT_TRUE(line.match(l).hasMatch()) << l.toStdString();
    EXPECT_TRUE(text.contains("[main] NodeQ firmware v5.0.00"));
}

TEST_F(DebugTest, ACursorThatFellOutOfTheBufferReportsTheLostBytes) {
    start({"--debug-buffer", "1024"});
    const std::uint32_t cursor = read(kCurrentEnd)["cursor"];
    traffic(60); // far more than 1024 bytes of lines
    const Json chunk = read(cursor);
    const std::uint64_t lost = chunk["lost"];
    const std::string text = chunk["text"];
    EXPECT_GT(lost, 0u);
    EXPECT_LE(text.size(), 1024u);
    EXPECT_GT(text.size(), 900u);
    // Lost and delivered bytes add up to everything written since the cursor.
    EXPECT_EQ(chunk["cursor"].get<std::uint32_t>() - cursor, lost + text.size());
    // Caught up again: nothing lost from there on.
    EXPECT_EQ(read(chunk["cursor"])["lost"], 0);
}

TEST_F(DebugTest, CategoryCommandsSwitchLinesOffAndOn) {
    start();
    ASSERT_EQ(command("-webserver#").value("ok", false), true);
    std::uint32_t cursor = read(kCurrentEnd)["cursor"];
    traffic(3);
    Json chunk = read(cursor);
    EXPECT_EQ(chunk["text"].get<std::string>().find("[webserver]"), std::string::npos);

    ASSERT_EQ(command("+webserver# -io#").value("ok", false), true);
    cursor = read(kCurrentEnd)["cursor"];
    traffic(1);
    ASSERT_EQ(
        api->post("/api/v1/io/dout", {{"dout", {{"number", 0}, {"state", 1}}}}).value("ok", false),
        true);
    chunk = read(cursor);
    EXPECT_NE(chunk["text"].get<std::string>().find("[webserver]"), std::string::npos);
    EXPECT_EQ(chunk["text"].get<std::string>().find("[io] OUT0"), std::string::npos);

    for (const char* bad : {"webserver", "+nope#", "", "+#", "+io", "*io#", "+io#-nope#"}) {
        const Json answer = command(bad);
        EXPECT_EQ(answer.value("ok", true), false) << bad;
        EXPECT_NE(answer.value("error", ""), "") << bad;
    }
    // "+io#-nope#" was refused whole: io stays off.
    cursor = read(kCurrentEnd)["cursor"];
    ASSERT_EQ(
        api->post("/api/v1/io/dout", {{"dout", {{"number", 0}, {"state", 0}}}}).value("ok", false),
        true);
    EXPECT_EQ(read(cursor)["text"].get<std::string>().find("[io] OUT0"), std::string::npos);
}

// The cursor counts bytes since power-on: after a restart it starts again from 0 and what was
// written before is gone; a cursor kept from before reads the new buffer from its start.
TEST_F(DebugTest, ARestartEmptiesTheConsoleAndStartsTheCursorAgain) {
    start({"--restart-ms", "300", "--install-ms", "100"});
    traffic(40); // lines that only this part of the run writes
    const std::uint32_t before = read(kCurrentEnd)["cursor"];
    ASSERT_GT(before, 2000u);

    ImageServer server(ImageServer::imageWithVersion(5000, 1000), {});
    ASSERT_EQ(api->post("/api/v1/ota", {{"url", server.url().toStdString()}}).value("ok", false),
              true);
    EXPECT_TRUE(eventually(
        [&] {
            HttpClient probe(sim->port());
            return probe.request("GET", "/api/v1/status", {}, {}, 300).end ==
                   HttpReply::End::ConnectFailed;
        },
        15000));
    Api fresh(sim->port());
    ASSERT_TRUE(eventually([&] { return fresh.login(kPassword).value("ok", false); }, 15000));
    api = std::make_unique<Api>(sim->port());
    api->token = fresh.token;

    const Json end = read(kCurrentEnd);
    EXPECT_LT(end["cursor"].get<std::uint32_t>(), before / 2);
    const Json fromOld = read(before); // ahead of the new end
    const std::string text = fromOld["text"];
    EXPECT_EQ(fromOld["lost"], 0);
    EXPECT_EQ(text.find("GET /api/v1/ota/status"), std::string::npos) << "gone with the restart";
    EXPECT_NE(text.find("iniciando (boot #2)"), std::string::npos) << text;
    // Both read the new buffer from its first byte.
    EXPECT_EQ(read(0)["text"].get<std::string>().substr(0, 100), text.substr(0, 100));
}

} // namespace

TEST_F(DebugTest, ChatterOptionWritesThatManyLinesEveryStep) {
    start({"--debug-chatter", "40", "--tick-ms", "100", "--debug-buffer", "262144"});
    const std::uint32_t from = read(kCurrentEnd)["cursor"];
    std::string text;
    // Two seconds are about 20 steps: at least 10 of them must have written 40 lines each.
    EXPECT_TRUE(eventually([&] {
        text += read(static_cast<std::uint32_t>(from + text.size()))["text"].get<std::string>();
        return std::count(text.begin(), text.end(), '\n') >= 400;
    }));
    EXPECT_NE(text.find("\x1b["), std::string::npos) << "coloured like the device's own lines";
}
