#include "bridge/json_text.h"
#include "bridge/plain_json.h"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

std::string nested(int depth) {
    return std::string(std::size_t(depth), '[') + std::string(std::size_t(depth), ']');
}

// What the quick pass calls plain, the general parser reads; the usual answers are plain.
TEST(PlainJson, PlainOnlyWhatTheParserAccepts) {
    const struct {
        std::string text;
        bool plain;
    } cases[] = {
        {R"({"ok":true,"data":{"entries":[{"index":0,"name":"a b","value":"-1.5","unix_time":1785231648}]}})",
         true},
        {" {\n\t\"a\" : [ 1 , 0 , -0.25 , true , false , null , \"\" , { } , [ ] ] }\r\n", true},
        {"\"presi\xC3\xB3n \xE2\x82\xAC \xF0\x9F\x98\x80\"", true},
        {R"("\" \\ \/ \b \f \n \r \t \u00e9 \uFFFF")", true},
        {"123", true},
        {nested(256), true},
        // Valid, but left to the parser.
        {"\xEF\xBB\xBF{}", false},
        {"1e3", false},
        {"1E400", false},
        {std::string(301, '7'), false},
        {R"("\ud83d\ude00")", false},
        {nested(257), false},
        // Not JSON at all.
        {"", false},
        {"  ", false},
        {"{\"a\":1,}", false},
        {"[1,]", false},
        {"{\"a\" 1}", false},
        {"{a:1}", false},
        {"01", false},
        {"-", false},
        {"1.", false},
        {".5", false},
        {"+1", false},
        {"tru", false},
        {"nul", false},
        {"[1] x", false},
        {"\"a", false},
        {"\"\x01\"", false},
        {"\"\t\"", false},
        {R"("\x")", false},
        {R"("\u12G4")", false},
        {R"("\u12")", false},
        {"\"\xC3\x28\"", false},
        {"\"\xC0\x80\"", false},
        {"\"\xE0\x80\x80\"", false},
        {"\"\xED\xA0\x80\"", false},
        {"\"\xF4\x90\x80\x80\"", false},
        {"\"\xF5\x80\x80\x80\"", false},
        {"\"\xE2\x82\"", false},
        {"\"\x80\"", false},
        {"{\"a\":1}}", false},
        {"[[1]", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isPlainJson(c.text), c.plain) << c.text;
        if (isPlainJson(c.text)) {
            std::string error;
            EXPECT_TRUE(parseJsonText(c.text, &error)) << c.text << ": " << error;
        }
    }
}

} // namespace
