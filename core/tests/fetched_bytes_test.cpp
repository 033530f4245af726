// Calls whose byte arguments arrive apart from their text (the window's large byte arrays):
// the bytes are added before the command runs, a failure to get them answers without running
// anything, and calls made meanwhile start after it, in the order made.
#include "async/deadline.h"
#include "bridge/call_text.h"
#include "test_registry.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace ostrel;

namespace {

struct Fixture {
    std::unique_ptr<CoreServices> core = test::makeCore();
    CommandRegistry registry{core->registry()};
    std::vector<std::string> begun; // "host:size" of each call, in the order handlers began

    Fixture() {
        registry.addAsync(deviceCommand("rtu_ota_legacy"),
                          [this](CommandContext&, CommandArgs args) -> QCoro::Task<Outcome> {
                              const auto bytes = args.bytes("fileBytes");
                              begun.push_back(args.str("host") + ":" +
                                              std::to_string(bytes.size()));
                              co_return Outcome::success(Json(int(bytes.empty() ? -1 : bytes[0])));
                          });
    }
};

// Adds `fileBytes` of `size` bytes (each 7) after waiting `ms` on the event loop.
ByteArgumentsFetch slowBytes(std::size_t size, int ms) {
    return [size, ms](Json& args) -> QCoro::Task<std::optional<std::string>> {
        co_await sleepFor(ms);
        args["fileBytes"] = Json::binary(std::vector<std::uint8_t>(size, 7));
        co_return std::nullopt;
    };
}

TEST(CallWithFetchedBytes, TheBytesArriveBeforeTheCommandRuns) {
    Fixture f;
    Outcome o = QCoro::waitFor(callWithFetchedBytes(f.registry, "rtu_ota_legacy",
                                                    QString(R"({"host":"a"})"), slowBytes(5, 20)));
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.result, 7);
    EXPECT_EQ(f.begun, std::vector<std::string>{"a:5"});
}

TEST(CallWithFetchedBytes, BytesThatCannotBeHadAnswerWithoutRunningTheCommand) {
    Fixture f;
    ByteArgumentsFetch failing = [](Json&) -> QCoro::Task<std::optional<std::string>> {
        co_return std::string("El argumento `fileBytes` no llegó de la página.");
    };
    Outcome o = QCoro::waitFor(
        callWithFetchedBytes(f.registry, "rtu_ota_legacy", QString(R"({"host":"a"})"), failing));
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, "El argumento `fileBytes` no llegó de la página.");
    EXPECT_TRUE(f.begun.empty());
    // Text that is not JSON fails as every call's text does, without asking for the bytes.
    bool asked = false;
    ByteArgumentsFetch noted = [&asked](Json&) -> QCoro::Task<std::optional<std::string>> {
        asked = true;
        co_return std::nullopt;
    };
    o = QCoro::waitFor(
        callWithFetchedBytes(f.registry, "rtu_ota_legacy", QString(R"({"host":)"), noted));
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error.rfind("Los argumentos no son JSON válido: ", 0), 0u) << o.error;
    EXPECT_FALSE(asked);
}

TEST(CallWithFetchedBytes, CallsMadeMeanwhileStartAfterItInOrder) {
    Fixture f;
    QCoro::Task<Outcome> first = callWithFetchedBytes(f.registry, "rtu_ota_legacy",
                                                      QString(R"({"host":"a"})"), slowBytes(3, 50));
    QCoro::Task<Outcome> second =
        callWithArgumentsText(f.registry, f.core->platform(), false, "rtu_ota_legacy",
                              QString(R"({"host":"b","fileBytes":[1]})"));
    QCoro::Task<Outcome> third = callWithFetchedBytes(f.registry, "rtu_ota_legacy",
                                                      QString(R"({"host":"c"})"), slowBytes(2, 0));
    EXPECT_TRUE(f.begun.empty()) << "a call overtook the one whose bytes were on their way";
    EXPECT_TRUE(QCoro::waitFor(std::move(third)).ok);
    EXPECT_TRUE(QCoro::waitFor(std::move(second)).ok);
    EXPECT_TRUE(QCoro::waitFor(std::move(first)).ok);
    EXPECT_EQ(f.begun, (std::vector<std::string>{"a:3", "b:1", "c:2"}));
}

} // namespace
