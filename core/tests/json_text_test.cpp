#include "bridge/json_text.h"

#include <chrono>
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

} // namespace
