#include "bridge/json_text.h"

#include "bridge/arg_types.h"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>

using namespace ostrel;

namespace {

TEST(JsonText, SmallIntegerArraysBecomeBytes) {
    auto v = parseJsonText(R"({"file":[0,1,255],"mixed":[1,300],"neg":[1,-1],"nested":[1,[2]]})");
    ASSERT_TRUE(v);
    EXPECT_TRUE((*v)["file"].is_binary());
    EXPECT_EQ((*v)["file"].get_binary(), (Json::binary_t::container_type{0, 1, 255}));
    // An array that turns out to hold anything else keeps every element, in order.
    EXPECT_EQ((*v)["mixed"], Json::parse("[1,300]"));
    EXPECT_EQ((*v)["neg"], Json::parse("[1,-1]"));
    EXPECT_TRUE((*v)["nested"][1].is_binary()); // the inner array is bytes of its own
    EXPECT_EQ(toPlainJson((*v)["nested"]), Json::parse("[1,[2]]"));
    EXPECT_EQ(toPlainJson(*v),
              Json::parse(R"({"file":[0,1,255],"mixed":[1,300],"neg":[1,-1],"nested":[1,[2]]})"));
}

TEST(JsonText, WritesBytesBackAsNumbers) {
    auto v = parseJsonText(R"([[0,1,255],[],{"a":"x"}])");
    ASSERT_TRUE(v);
    EXPECT_EQ(toJsonText(*v), R"([[0,1,255],[],{"a":"x"}])");
}

TEST(JsonText, RefusesBrokenAndTooDeepDocuments) {
    std::string error;
    EXPECT_FALSE(parseJsonText("{\"a\":", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(parseJsonText("[1,2] trailing", &error));
    // Deep nesting must not exhaust the stack when the tree is freed or written.
    std::string deep(100000, '[');
    deep += std::string(100000, ']');
    EXPECT_FALSE(parseJsonText(deep, &error));
    EXPECT_NE(error.find("anidado"), std::string::npos);
    std::string fine(200, '[');
    fine += std::string(200, ']');
    EXPECT_TRUE(parseJsonText(fine));
}

TEST(JsonText, EnvelopeForResultsAndErrors) {
    EXPECT_EQ(envelopeText(Outcome::success(Json{{"v", 1}})), R"({"ok":true,"result":{"v":1}})");
    EXPECT_EQ(envelopeText(Outcome::success()), R"({"ok":true,"result":null})");
    EXPECT_EQ(envelopeText(Outcome::failure("Conexión rechazada por \"x\".")),
              R"({"ok":false,"error":"Conexión rechazada por \"x\"."})");
}

TEST(JsonText, InvalidUtf8IsReplacedNotThrown) {
    std::string text = "ab\xff";
    EXPECT_EQ(envelopeText(Outcome::failure(text)), "{\"ok\":false,\"error\":\"ab\xEF\xBF\xBD\"}");
}

TEST(JsonText, LargeFileArrayRoundTrips) {
    // A 16 MiB firmware image as the page sends it.
    const std::size_t size = 16u << 20;
    std::string text;
    text.reserve(size * 4 + 16);
    text += "{\"fileBytes\":[";
    for (std::size_t i = 0; i < size; ++i) {
        if (i)
            text += ',';
        text += std::to_string((i * 7) & 0xFF);
    }
    text += "]}";
    auto v = parseJsonText(text);
    ASSERT_TRUE(v);
    const auto& bytes = (*v)["fileBytes"].get_binary();
    ASSERT_EQ(bytes.size(), size);
    EXPECT_EQ(bytes[12345], (12345 * 7) & 0xFF);
    EXPECT_EQ(bytes[size - 1], ((size - 1) * 7) & 0xFF);
}

// Peak resident memory of this process since resetPeak(), in bytes; 0 when the system does
// not let this process reset its peak.
bool resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}
std::size_t statusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0)
            return std::stoul(line.substr(field.size() + 1)) * 1024;
    }
    return 0;
}

std::string repeatedArray(const std::string& head, const std::string& item, std::size_t bytes,
                          const std::string& tail) {
    std::string text = head + "[";
    text.reserve(bytes + head.size() + tail.size() + 16);
    while (text.size() < bytes)
        text += item + ",";
    text += item + "]" + tail;
    return text;
}

// Text whose tree would take far more memory than the text itself is refused while it is
// read, naming the argument; large arguments of ordinary shape are read.
TEST(JsonText, ArgumentsTooLargeForTheirTextAreRefusedByName) {
    struct Case {
        const char* what;
        std::string text;
        int depth;
        const char* name; // nullptr: accepted
    };
    const std::size_t mb = 1u << 20;
    const std::vector<Case> cases = {
        {"empty arrays", repeatedArray(R"({"method":"m","params":)", "[]", 4 * mb, "}"), 1,
         "params"},
        {"empty objects", repeatedArray(R"({"host":"h","data":)", "{}", 4 * mb, "}"), 1, "data"},
        {"one-member objects", repeatedArray(R"({"entries":)", R"({"a":1})", 4 * mb, "}"), 1,
         "entries"},
        {"a batch line", repeatedArray(R"({"command":"bt_rpc","args":{"params":)", "[]", 4 * mb,
                                       "}}"),
         2, "params"},
        {"bytes", repeatedArray(R"({"params":)", "255", 4 * mb, "}"), 1, nullptr},
        {"numbers", repeatedArray(R"({"params":)", "1000", 4 * mb, "}"), 1, nullptr},
        {"log-like entries",
         repeatedArray(R"({"entries":)", R"({"timestamp":1700000000,"variable":"nivel_tanque","value":12.5})",
                       4 * mb, "}"),
         1, nullptr},
        {"a certificate", R"({"data":{"cert":")" + std::string(4 * mb, 'A') + R"("}})", 1, nullptr},
    };
    for (const Case& c : cases) {
        ArgumentsParse parsed = parseArgumentsText(c.text, c.depth);
        if (!c.name) {
            EXPECT_TRUE(parsed.value) << c.what << ": " << parsed.error;
            continue;
        }
        EXPECT_FALSE(parsed.value) << c.what;
        EXPECT_TRUE(parsed.tooLarge) << c.what;
        EXPECT_EQ(parsed.error, "El argumento `" + std::string(c.name) +
                                    "` es demasiado grande: ocuparía en memoria más de 8 veces "
                                    "su texto.")
            << c.what;
    }
}

// A free-form argument holding 20 MB of numbers, read and checked as a command call is:
// memory stays a small multiple of the text instead of one JSON node per element.
TEST(JsonText, LargeFreeFormArgumentsStayCompact) {
    const std::string text = repeatedArray(R"({"method":"setConfig","params":)", "7", 20u << 20, "}");
    if (!resetPeak())
        GTEST_SKIP() << "this system does not let a process reset its peak memory";
    const std::size_t before = statusKiB("VmRSS");
    ArgumentsParse parsed = parseArgumentsText(text);
    ASSERT_TRUE(parsed.value) << parsed.error;
    const ArgSpec specs[] = {{"method", ArgType::String}, {"params", ArgType::Any}};
    ArgCheck check = checkArgs("mqtt_rpc", specs, std::move(*parsed.value));
    ASSERT_TRUE(check.args) << check.error;
    const std::size_t grown = statusKiB("VmHWM") - before;
    std::printf("20 MB free-form argument: read and checked in %zu MB\n", grown >> 20);
    EXPECT_LT(grown, 2 * text.size());
    // It still goes out as the same numbers.
    const std::string out = toJsonText(check.args->any("params"));
    EXPECT_EQ(out, text.substr(31, text.size() - 32));
}

} // namespace
