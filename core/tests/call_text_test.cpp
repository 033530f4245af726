// Calls made with their arguments as JSON text (the window's channel and serve mode): a long
// text, such as a firmware image sent as an array of numbers, is parsed off the event loop,
// and calls still start in the order they were made.
#include "bridge/call_text.h"
#include "test_registry.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace ostrel;

namespace {

// {"host":"…","fileBytes":[…]} with `count` bytes: about 4 characters of text per byte.
QByteArray imageCall(int count) {
    std::string text = R"({"host":"127.0.0.9","fileBytes":[)";
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            text += ',';
        text += std::to_string((i * 7) % 256);
    }
    text += "]}";
    return QByteArray::fromStdString(text);
}

struct Fixture {
    std::unique_ptr<CoreServices> core = test::makeCore();
    CommandRegistry registry{core->registry()};
    std::vector<std::size_t> begun; // image sizes, in the order their handlers began

    Fixture() {
        registry.addAsync(deviceCommand("rtu_ota_legacy"),
                          [this](CommandContext&, CommandArgs args) -> QCoro::Task<Outcome> {
                              const auto bytes = args.bytes("fileBytes");
                              begun.push_back(bytes.size());
                              const bool intact = bytes.size() < 2 || bytes[1] == 7;
                              co_return intact ? Outcome::success() : Outcome::failure("bytes");
                          });
    }
    QCoro::Task<Outcome> call(ArgumentsText text) {
        return callWithArgumentsText(registry, core->platform(), false, "rtu_ota_legacy",
                                     std::move(text));
    }
};

constexpr int kShort = 1000;  // about 4 KB of text
constexpr int kLong = 200000; // about 800 KB of text

TEST(CallWithArgumentsText, ShortTextsStartAtOnceLongOnesOffTheEventLoop) {
    ASSERT_GT(imageCall(kLong).size(), kParseAsideLength);
    ASSERT_LT(imageCall(kShort).size(), kParseAsideLength);
    struct Case {
        int count;
        bool asText; // sent as the channel sends it (a string) or as serve mode does (bytes)
        bool startsAtOnce;
    };
    for (const Case& c : {Case{kShort, false, true}, Case{kShort, true, true},
                          Case{kLong, false, false}, Case{kLong, true, false}}) {
        SCOPED_TRACE(testing::Message() << c.count << " bytes, as text: " << c.asText);
        Fixture f;
        const QByteArray text = imageCall(c.count);
        QCoro::Task<Outcome> task =
            c.asText ? f.call(QString::fromUtf8(text)) : f.call(ArgumentsText(text));
        // A long text goes to the worker: its command cannot start before the loop turns.
        EXPECT_EQ(f.begun.size(), c.startsAtOnce ? 1u : 0u);
        Outcome o = QCoro::waitFor(std::move(task));
        ASSERT_TRUE(o.ok) << o.error;
        EXPECT_EQ(f.begun, std::vector<std::size_t>{std::size_t(c.count)});
    }
}

TEST(CallWithArgumentsText, CallsStartInTheOrderMadeBehindALongText) {
    Fixture f;
    QCoro::Task<Outcome> first = f.call(ArgumentsText(imageCall(kLong)));
    QCoro::Task<Outcome> second = f.call(ArgumentsText(imageCall(3)));
    QCoro::Task<Outcome> third = f.call(ArgumentsText(imageCall(kShort)));
    EXPECT_TRUE(f.begun.empty()) << "a short call overtook the long one";
    EXPECT_TRUE(QCoro::waitFor(std::move(third)).ok);
    EXPECT_TRUE(QCoro::waitFor(std::move(second)).ok);
    EXPECT_TRUE(QCoro::waitFor(std::move(first)).ok);
    EXPECT_EQ(f.begun, (std::vector<std::size_t>{kLong, 3, kShort}));

    // With nothing left aside, short calls start at once again.
    QCoro::Task<Outcome> after = f.call(ArgumentsText(imageCall(2)));
    EXPECT_EQ(f.begun.size(), 4u);
    EXPECT_TRUE(QCoro::waitFor(std::move(after)).ok);
}

TEST(CallWithArgumentsText, TextsThatAreNotJsonFailAlikeShortOrLong) {
    for (int count : {kShort, kLong}) {
        SCOPED_TRACE(count);
        Fixture f;
        QByteArray text = imageCall(count);
        text.chop(1); // the closing brace
        Outcome o = QCoro::waitFor(f.call(ArgumentsText(text)));
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.error.rfind("Los argumentos no son JSON válido: ", 0), 0u) << o.error;
        EXPECT_TRUE(f.begun.empty());
    }
    Fixture f;
    Outcome none = QCoro::waitFor(f.call(ArgumentsText(QByteArray("  "))));
    EXPECT_FALSE(none.ok);
    EXPECT_NE(none.error.find("host"), std::string::npos) << none.error;
}

} // namespace
