#include "bridge/json_spans.h"
#include "bridge/json_text.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <random>

using namespace ostrel;

namespace {

constexpr std::size_t kGeneralOnly = SIZE_MAX;

// The text parsed with the scanners on every span (length 1) and by the general parser alone
// must give the same value, or fail with the same error.
void expectSameAsGeneral(const std::string& text) {
    std::string fastError, generalError;
    auto fast = parseJsonText(text, &fastError, 1);
    auto general = parseJsonText(text, &generalError, kGeneralOnly);
    ASSERT_EQ(fast.has_value(), general.has_value()) << text;
    if (general) {
        // Json's == tells binary values from arrays, and compares bytes.
        EXPECT_EQ(*fast, *general) << text;
        EXPECT_EQ(toJsonText(*fast), toJsonText(*general)) << text;
    } else {
        EXPECT_EQ(fastError, generalError) << text;
    }
    ArgumentsParse fastArgs = parseArgumentsText(text, 1, 1);
    ArgumentsParse generalArgs = parseArgumentsText(text, 1, kGeneralOnly);
    ASSERT_EQ(fastArgs.value.has_value(), generalArgs.value.has_value()) << text;
    if (generalArgs.value)
        EXPECT_EQ(*fastArgs.value, *generalArgs.value) << text;
    EXPECT_EQ(fastArgs.error, generalArgs.error) << text;
    EXPECT_EQ(fastArgs.tooLarge, generalArgs.tooLarge) << text;
}

TEST(JsonSpans, EveryShapeParsesAsTheGeneralParserDoes) {
    const std::vector<std::string> texts = {
        // byte lists, in and out of objects
        R"({"fileBytes":[0,1,2,255],"host":"h"})",
        "[7]",
        "[0]",
        R"([[1,2],[3,[4,5]],[],[6]])",
        // numbers over 255, negative, with a fraction or an exponent
        "[1,256]",
        "[255,1000]",
        "[2550]",
        "[99999999999999999999999]",
        "[1,-1]",
        "[-0]",
        "[0,-0]",
        "[1.0]",
        "[1,2.5]",
        "[1e2]",
        "[1E2,3]",
        "[0.5,1]",
        "[1,true,null]",
        R"([1,"2"])",
        // white space
        "[ 1 ,\n2\t,\r3 ]",
        " \n[1]\n ",
        "[\n]",
        "[ ]",
        "[1\f]",
        "[1\v,2]",
        // not JSON
        "[01]",
        "[00]",
        "[0,012]",
        "[1,2",
        "[1,,2]",
        "[1 2]",
        "[1,]",
        "[,1]",
        "[1,2]]",
        "[1,2] x",
        R"({"a":[1,2})",
        "[1,2,",
        "[",
        "",
        "   ",
        "[+1]",
        "[0x10]",
        // strings: plain, escaped, keys, and every kind of bad UTF-8
        R"({"s":"abc","t":"a\"b","u":"\u00e9","v":"a\\"})",
        "{\"s\":\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \x7F\"}",
        "[\"\xFF\"]",
        "[\"\xC0\xAF\"]",
        "[\"\xC3\"]",
        "[\"\xE0\x80\x80\"]",
        "[\"\xED\xA0\x80\"]",
        "[\"\xF4\x90\x80\x80\"]",
        "[\"\xF5\x80\x80\x80\"]",
        "[\"a\x01\"]",
        "[\"a\tb\"]",
        R"(["a\q"])",
        R"(["\u0041\u00e9\u20AC\ud83d\ude00","\/\b\f\n\r\t\"\\","\u0000"])",
        R"(["\ud83d"])",
        R"(["\ud83dx"])",
        R"(["\ud83d\u0041"])",
        R"(["\udc00"])",
        R"(["\u12"])",
        R"(["\u12G4"])",
        R"(["\x"])",
        R"(["line\nnext\tcol \"q\" \\ end")",
        "[\"\\u00e9\xC3\xA9\"]",
        R"(["unterminated)",
        R"({"[1,2]":"[3]","k":[4,5],"[":"]"})",
        R"({"a" : "b" , "c":["d",[1],"e"]})",
        R"("top")",
        R"(["a",[1,2],"b",[3],{"c":"d"}])",
        R"({"key":1,"key":[2]})",
        R"({"a":"\\\"[1]"})",
        // deeper than the parser allows, with byte lists inside
        std::string(300, '[') + "1" + std::string(300, ']'),
        std::string(255, '[') + "1" + std::string(255, ']'),
    };
    for (const std::string& text : texts)
        expectSameAsGeneral(text);
}

TEST(JsonSpans, RandomTextsParseAsTheGeneralParserDoes) {
    // Short texts from the characters that matter to the scanners: almost all are not JSON, and
    // those that are (or nearly are) meet every boundary of the two scanners.
    const std::vector<std::string> pieces = {
        "[",       "]",        "{",       "}",      ",",     ":",     "\"",   "\\",  "0",
        "1",       "25",       "255",     "256",    "-",     ".",     "e",    " ",   "\n",
        "a",       "\xC3\xA9", "\xFF",    "\"k\":", "[1,2]", "\"s\"", "null", "300", "\\n",
        "\\u00e9", "\\ud83d",  "\\ude00", "\\u",    "n",     "u",     "d8"};
    std::mt19937 random(20240107);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const int count = 1 + int(random() % 14);
        for (int i = 0; i < count; ++i)
            text += pieces[random() % pieces.size()];
        expectSameAsGeneral(text);
    }
}

TEST(JsonSpans, LongSpansOnlyAreScanned) {
    std::string list = "[";
    for (int i = 0; i < 2000; ++i)
        list += std::to_string(i % 256) + (i + 1 < 2000 ? "," : "]");
    const std::string text =
        R"({"short":[1,2],"long":)" + list + R"(,"s":")" + std::string(3000, 'x') + R"(","t":"y"})";
    const JsonSpans spans = findLongSpans(text, 1024);
    ASSERT_EQ(spans.byteLists.size(), 1u);
    EXPECT_EQ(spans.byteLists[0].ordinal, 1u); // the second array of the text
    EXPECT_EQ(spans.byteLists[0].bytes.size(), 2000u);
    ASSERT_EQ(spans.strings.size(), 1u);
    EXPECT_EQ(spans.strings[0].ordinal, 0u); // keys are not counted
    EXPECT_EQ(spans.strings[0].end - spans.strings[0].begin, 3002u);
    auto value = parseJsonText(text);
    ASSERT_TRUE(value);
    EXPECT_TRUE((*value)["long"].is_binary());
    EXPECT_EQ((*value)["long"].get_binary()[1999], 1999 % 256);
    EXPECT_EQ((*value)["s"], std::string(3000, 'x'));
    EXPECT_EQ((*value)["t"], "y");
    expectSameAsGeneral(text);
}

TEST(JsonSpans, OverTheMemoryBudgetTheErrorIsTheGeneralParsers) {
    // A firmware-sized list, then empty arrays, each of which costs far more memory than its
    // three characters: the estimate runs out past the list, naming the argument.
    std::string text = R"({"fileBytes":[)";
    for (int i = 0; i < 100000; ++i)
        text += "200,";
    text += R"(1],"junk":[)";
    for (int i = 0; i < 2000000; ++i)
        text += "[],";
    text += "[]]}";
    ArgumentsParse fast = parseArgumentsText(text, 1, 1024);
    ArgumentsParse general = parseArgumentsText(text, 1, kGeneralOnly);
    EXPECT_FALSE(fast.value);
    EXPECT_TRUE(fast.tooLarge);
    EXPECT_EQ(fast.error, general.error);
    EXPECT_EQ(fast.tooLarge, general.tooLarge);
    EXPECT_NE(fast.error.find("`junk`"), std::string::npos) << fast.error;
}

TEST(JsonSpans, ScannersRefuseWhatIsNotTheirShape) {
    EXPECT_FALSE(scanByteList("[1,2", 0));
    EXPECT_FALSE(scanByteList("[]", 0));
    EXPECT_FALSE(scanByteList("[256]", 0));
    EXPECT_FALSE(scanByteList("[1,2.0]", 0));
    auto ok = scanByteList("x[ 1 , 255 ]y", 1);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->bytes, (std::vector<std::uint8_t>{1, 255}));
    EXPECT_EQ(ok->end, 12u);
    auto string = scanString(R"("a\"b\n\u00e9\ud83d\ude00"c)", 0);
    ASSERT_TRUE(string);
    EXPECT_EQ(string->value, "a\"b\n\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(string->end, 26u);
    EXPECT_FALSE(scanString("\"ab", 0));
    EXPECT_FALSE(scanString(R"("\ud83d")", 0));
}

} // namespace
