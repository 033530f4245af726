// script_compile and script_unpack_source through the command registry.

#include "ostrelc/compiler/compile.h"
#include "test_registry.h"

#include <QTimer>
#include <gtest/gtest.h>

using namespace ostrel;
using ostrel::test::invokeNow;

namespace {

// Compares the command's result with a direct call of the compiler, then pins a few values.
// Without those, a change in the compiler would alter both sides alike and go unnoticed.
TEST(ScriptCommands, CompileReturnsTheResultObject) {
    auto core = test::makeCore();
    const std::string source = "telemetry float temp;\nint x; task { x = x + 1; delay(1000); }\n";
    const Outcome o = invokeNow(core->registry(), "script_compile", Json{{"source", source}});
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.result, ostrelc::toJson(ostrelc::compileScript(source)));
    EXPECT_EQ(o.result["success"], true);
    EXPECT_EQ(o.result["bytecode"].size(), 25u);
    EXPECT_EQ(o.result["fields"]["named"], Json::array({"AABBAQEBdGVtcAAAAAAAAAAAAAAAAAAA"}));
    EXPECT_TRUE(o.result["packedSourceBytes"].is_number());
}

TEST(ScriptCommands, CompileErrorsAreAResultNotAFailure) {
    auto core = test::makeCore();
    const Outcome o =
        invokeNow(core->registry(), "script_compile", Json{{"source", "int a;\nb = 1;"}});
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.result["success"], false);
    EXPECT_EQ(o.result["errors"],
              Json::parse(R"([{"message":"Variable 'b' no declarada","line":2}])"));
    EXPECT_FALSE(o.result.contains("fields"));
}

// A missing source, a number as source and a null code each give a failed outcome, unlike a script
// that does not compile.
TEST(ScriptCommands, ArgumentsAreChecked) {
    auto core = test::makeCore();
    EXPECT_FALSE(invokeNow(core->registry(), "script_compile", Json::object()).ok);
    EXPECT_FALSE(invokeNow(core->registry(), "script_compile", Json{{"source", 5}}).ok);
    EXPECT_FALSE(invokeNow(core->registry(), "script_unpack_source", Json{{"code", nullptr}}).ok);
}

TEST(ScriptCommands, UnpackSourceGivesTheTextOrNull) {
    auto core = test::makeCore();
    // The comment with its ñ and the line breaks must come back unchanged, so the packed form
    // keeps the source text itself.
    const std::string source = "int y; // año\ny = 2;\n";
    const Outcome compiled =
        invokeNow(core->registry(), "script_compile", Json{{"source", source}});
    ASSERT_TRUE(compiled.ok) << compiled.error;
    const Json code = compiled.result["fields"]["code"];

    const Outcome unpacked =
        invokeNow(core->registry(), "script_unpack_source", Json{{"code", code}});
    ASSERT_TRUE(unpacked.ok) << unpacked.error;
    EXPECT_EQ(unpacked.result, source);

    // Text that is not base64 and data that holds no source are treated alike: the call succeeds
    // with null.
    for (const char* noSource : {"", "AAA=", "not base64!", "AQIDBAUG"}) {
        const Outcome none =
            invokeNow(core->registry(), "script_unpack_source", Json{{"code", noSource}});
        ASSERT_TRUE(none.ok) << none.error;
        EXPECT_TRUE(none.result.is_null()) << noSource;
    }
}

TEST(ScriptCommands, CompileRunsOffTheEventLoop) {
    // A script whose parse takes a noticeable time (if/else needs full-context
    // prediction); a timer on the event loop must fire while it compiles.
    std::string source = "int a; int r;\n";
    // Gives 120 if/else chains, with conditions from a > 0 to a > 119.
    for (int i = 0; i < 120; ++i) {
        source += "if (a > " + std::to_string(i) +
                  " && r < 3) { r = abs(a) * 2; } else if (a < 0) { r = 1; } else { r = -a; }\n";
    }
    auto core = test::makeCore();
    bool compiled = false;
    bool firedDuringCompile = false;
    // Armed before the command. It can see compiled as false only if the event loop runs while the
    // command is pending; if compiling held up the loop until the command returned, the flag would
    // stay false. The compile must take longer than the 5 ms.
    QTimer::singleShot(5, [&] { firedDuringCompile = !compiled; });
    const Outcome o = invokeNow(core->registry(), "script_compile", Json{{"source", source}});
    compiled = true;
    ASSERT_TRUE(o.ok) << o.error;
    // The generated script has to be valid, so that the time measured is that of a full compile.
    EXPECT_EQ(o.result["errors"], Json::array());
    EXPECT_TRUE(firedDuringCompile);
}

} // namespace
