/*
 * Tests the check that a command's JSON arguments must pass, judged by its result: either the
 * accepted values or an error text. A table runs one JSON value at a time against one declared
 * type, as the single argument `value` of a command called `probe`. The tests after it cover what
 * the table leaves out: the values read back once a check has passed, what may stand in for the
 * argument object as a whole, and the exact wording for a missing argument.
 */
#include "bridge/arg_types.h"
#include "bridge/json_text.h"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

struct Case {
    ArgType type;
    const char* json; // the argument's value as JSON text, or nullptr: left out
    bool accepted;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// Case. Without it a failing row would be shown as the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
    *os << describe(c.type) << " <- " << (c.json ? c.json : "(left out)");
}

// Runs one argument of the given type through the checker.
ArgCheck checkOne(ArgType type, const char* valueJson) {
    // The name given here is the one the refusal check looks for in the error text, so the two
    // must change together.
    const ArgSpec declared[] = {{"value", type}};
    Json args = Json::object();
    // With nullptr the object stays empty, while the text `null` stores a JSON null under the key.
    // The two differ for Any, which takes the null but refuses the missing key; OptionalU8 takes
    // both. Each text in the table must be valid JSON, because the parse result is dereferenced
    // directly.
    if (valueJson)
        args["value"] = *parseJsonText(valueJson);
    return checkArgs("probe", declared, args);
}

class ArgTypeTable : public ::testing::TestWithParam<Case> {};

TEST_P(ArgTypeTable, AcceptsOrRefuses) {
    const Case& c = GetParam();
    ArgCheck result = checkOne(c.type, c.json);
    EXPECT_EQ(result.args.has_value(), c.accepted)
        << "value " << (c.json ? c.json : "(left out)") << " type " << describe(c.type)
        << " error: " << result.error;
    // A refusal must name both the argument and the command. For an accepted value the error text
    // is not looked at.
    if (!c.accepted) {
        EXPECT_NE(result.error.find("`value`"), std::string::npos) << result.error;
        EXPECT_NE(result.error.find("`probe`"), std::string::npos) << result.error;
    }
}

// The integer types are tried on both sides of their upper limit: 255 and 256, 65535 and 65536,
// 4294967295 and 4294967296. Integers are judged by value, not by spelling: `1e3` passes as 1000,
// `1e10` is too large and `1.5` has a fraction. JSON kinds are not converted into each other, so
// the string "1" is no u8 and 0 is no bool, but a whole number is a valid f64. Test names come
// from the row index, so a row inserted in the middle renames those after it.
INSTANTIATE_TEST_SUITE_P(
    EveryType, ArgTypeTable,
    ::testing::Values(
        // string
        Case{ArgType::String, R"("192.168.1.10:8080")", true}, Case{ArgType::String, R"("")", true},
        Case{ArgType::String, "5", false}, Case{ArgType::String, "null", false},
        Case{ArgType::String, nullptr, false}, Case{ArgType::String, R"(["a"])", false},
        // u8
        Case{ArgType::U8, "0", true}, Case{ArgType::U8, "255", true}, Case{ArgType::U8, "2", true},
        Case{ArgType::U8, "256", false}, Case{ArgType::U8, "-1", false},
        Case{ArgType::U8, "1.5", false}, Case{ArgType::U8, R"("1")", false},
        Case{ArgType::U8, "true", false}, Case{ArgType::U8, "null", false},
        Case{ArgType::U8, nullptr, false},
        // u16
        Case{ArgType::U16, "65535", true}, Case{ArgType::U16, "65536", false},
        Case{ArgType::U16, "-32768", false}, Case{ArgType::U16, "2026.5", false},
        // u32
        Case{ArgType::U32, "4294967295", true}, Case{ArgType::U32, "4294967296", false},
        Case{ArgType::U32, "-1", false}, Case{ArgType::U32, "1.5", false},
        Case{ArgType::U32, "1e3", true}, Case{ArgType::U32, "1e10", false},
        Case{ArgType::U32, "[1]", false},
        // f64
        Case{ArgType::F64, "-12.75", true}, Case{ArgType::F64, "3", true},
        Case{ArgType::F64, "1e308", true}, Case{ArgType::F64, R"("3.5")", false},
        Case{ArgType::F64, "null", false}, Case{ArgType::F64, nullptr, false},
        // bool
        Case{ArgType::Bool, "true", true}, Case{ArgType::Bool, "false", true},
        Case{ArgType::Bool, "0", false}, Case{ArgType::Bool, R"("true")", false},
        // bytes
        Case{ArgType::Bytes, "[0,1,255]", true}, Case{ArgType::Bytes, "[]", true},
        Case{ArgType::Bytes, "[0,256]", false}, Case{ArgType::Bytes, "[0,-1]", false},
        Case{ArgType::Bytes, "[0,1.5]", false}, Case{ArgType::Bytes, R"(["a"])", false},
        Case{ArgType::Bytes, R"("AAEC")", false}, Case{ArgType::Bytes, "null", false},
        // u16 array
        Case{ArgType::U16Array, "[0,65535]", true}, Case{ArgType::U16Array, "[1,2,3]", true},
        Case{ArgType::U16Array, "[]", true}, Case{ArgType::U16Array, "[65536]", false},
        Case{ArgType::U16Array, "[-1]", false}, Case{ArgType::U16Array, "[[1]]", false},
        Case{ArgType::U16Array, "7", false},
        // any
        Case{ArgType::Any, R"({"a":[1,2]})", true}, Case{ArgType::Any, "null", true},
        Case{ArgType::Any, "[]", true}, Case{ArgType::Any, nullptr, false},
        // optional u8
        Case{ArgType::OptionalU8, "3", true}, Case{ArgType::OptionalU8, "null", true},
        Case{ArgType::OptionalU8, nullptr, true}, Case{ArgType::OptionalU8, "256", false},
        Case{ArgType::OptionalU8, "-1", false}, Case{ArgType::OptionalU8, "0.5", false},
        // optional non-negative integer
        Case{ArgType::OptionalUInt, "10000", true}, Case{ArgType::OptionalUInt, "0", true},
        Case{ArgType::OptionalUInt, "null", true}, Case{ArgType::OptionalUInt, nullptr, true},
        Case{ArgType::OptionalUInt, "-5", false}, Case{ArgType::OptionalUInt, "2.5", false},
        Case{ArgType::OptionalUInt, R"("100")", false}),
    [](const ::testing::TestParamInfo<Case>& info) { return "case" + std::to_string(info.index); });

TEST(ArgCheck, CheckedValuesKeepTheirMeaning) {
    const ArgSpec specs[] = {{"bytes", ArgType::Bytes},
                             {"regs", ArgType::U16Array},
                             {"params", ArgType::Any},
                             {"bit", ArgType::OptionalU8},
                             {"timeoutMs", ArgType::OptionalUInt},
                             {"value", ArgType::F64}};
    // `bit` and `timeoutMs` are left out to be read back as nullopt, `extra` is declared nowhere
    // and must not cause a refusal, and `value` is a whole number given to an f64.
    auto args = parseJsonText(
        R"({"bytes":[1,2,255],"regs":[7,65535],"params":{"list":[1,2,3]},"value":2,"extra":1})");
    ASSERT_TRUE(args);
    ArgCheck c = checkArgs("probe", specs, *args);
    // Has to be an ASSERT, since the lines below dereference the accepted arguments.
    ASSERT_TRUE(c.args) << c.error;
    auto bytes = c.args->bytes("bytes");
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
              (std::vector<std::uint8_t>{1, 2, 255}));
    EXPECT_EQ(c.args->u16Array("regs"), (std::vector<std::uint16_t>{7, 65535}));
    // `any` passes through unchanged: its small-number arrays stay compact and are written
    // back as the same numbers.
    EXPECT_EQ(toJsonText(c.args->any("params")), R"({"list":[1,2,3]})");
    // The same getter reads both optional types, the u8 and the wider integer.
    EXPECT_EQ(c.args->optionalUInt("bit"), std::nullopt);
    EXPECT_EQ(c.args->optionalUInt("timeoutMs"), std::nullopt);
    EXPECT_DOUBLE_EQ(c.args->f64("value"), 2.0);
}

// With no arguments declared, null counts as an empty object. An array is refused whatever it
// holds, and the error can then be tied only to the command.
TEST(ArgCheck, ArgumentsMustBeAnObject) {
    const ArgSpec none[1] = {{"x", ArgType::Any}};
    EXPECT_TRUE(checkArgs("probe", std::span<const ArgSpec>(), Json()).args);
    EXPECT_TRUE(checkArgs("probe", std::span<const ArgSpec>(), Json::object()).args);
    ArgCheck c = checkArgs("probe", none, Json::array({1}));
    EXPECT_FALSE(c.args);
    EXPECT_NE(c.error.find("`probe`"), std::string::npos);
}

TEST(ArgCheck, ReportsTheFirstFailingArgumentByName) {
    // `host` is present and valid, so the check has to move on to the second entry before it
    // fails.
    const ArgSpec specs[] = {{"host", ArgType::String}, {"token", ArgType::String}};
    ArgCheck c = checkArgs("rtu_get_status", specs, Json{{"host", "10.0.0.1"}});
    ASSERT_FALSE(c.args);
    EXPECT_EQ(c.error, "Falta el argumento `token` del comando `rtu_get_status`.");
}

} // namespace
