/*
 * Feeds one batch runner a mix of good, blank and malformed lines and checks everything it writes,
 * in order. The runner only queues work while lines are added; the output is complete once input
 * has ended and the event loop has turned until `finished` fires.
 */
#include "batch/batch_runner.h"
#include "test_registry.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ostrel;

namespace {

TEST(BatchRunner, AnswersEachLineInOrderAndWritesEvents) {
    auto core = test::makeCore();
    CommandRegistry registry(core->registry());
    // A command that reports progress, standing in for the firmware delivery.
    registry.addAsync(deviceCommand("rtu_read_build_bin"),
                      [&](CommandContext& ctx, CommandArgs) -> QCoro::Task<Outcome> {
                          ctx.events.emitEvent("ota-progress", {{"sent", 4096}, {"total", 8192}});
                          co_return Outcome::success(Json::binary({1, 2, 3}));
                      });
    std::vector<std::string> out;
    BatchRunner runner(registry, core->events(),
                       [&out](const std::string& l) { out.push_back(l); });
    bool finished = false;
    QObject::connect(&runner, &BatchRunner::finished, [&finished] { finished = true; });

    QTemporaryDir dir;
    const std::string path = dir.filePath("x.txt").toStdString();
    runner.addLine(R"({"command":"write_text_file","args":{"path":")" + path +
                   R"(","contents":"á"}})");
    // A blank line gets no answer, not even an error.
    runner.addLine("   ");
    runner.addLine(R"({"command":"rtu_read_build_bin"})");
    runner.addLine("not json");
    runner.addLine(R"({"args":{}})");
    runner.addLine(
        R"({"command":"rtu_set_dout","args":{"host":"h","token":"t","number":1.5,"state":0}})");
    EXPECT_FALSE(finished);
    runner.endOfInput();
    // The file is written off the event loop: the answers come as it turns.
    QDeadlineTimer deadline(10000);
    // The deadline keeps a runner that never finishes from hanging the test.
    while (!finished && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(finished);

    // Five non-blank lines give five answers, and the progress event makes six. The event stands
    // before the answer of the command that emitted it.
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[0], R"({"ok":true,"result":null})");
    EXPECT_EQ(out[1], R"({"event":"ota-progress","payload":{"sent":4096,"total":8192}})");
    EXPECT_EQ(out[2], R"({"ok":true,"result":[1,2,3]})");
    EXPECT_EQ(Json::parse(out[3])["ok"], false);
    EXPECT_EQ(Json::parse(out[4])["ok"], false);
    EXPECT_NE(Json::parse(out[5])["error"].get<std::string>().find("`number`"), std::string::npos);
}

} // namespace
