#pragma once

#include "bridge/outcome.h"

#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// Parses JSON text. Arrays made only of integers 0..255 become binary values, so that a
// file of tens of megabytes sent as an array of numbers costs one byte per element instead
// of one JSON node. Use toPlainJson() where such a value must look like an ordinary array.
// Returns nullopt and fills `error` when the text is not valid JSON.
//
// Arrays of small integers and strings without escapes of at least `longSpanLength`
// characters are read by dedicated scanners (bridge/json_spans), the rest by the general
// parser; the value, and any error, are exactly the general parser's.
constexpr std::size_t kLongSpanLength = 1024;
std::optional<Json> parseJsonText(std::string_view text, std::string* error = nullptr,
                                  std::size_t longSpanLength = kLongSpanLength);

// The arguments of a command call: their tree may take at most kArgumentMemoryFactor times
// the text's size (plus kArgumentMemorySlack) in memory, by an estimate made while parsing.
// `argumentDepth` is the depth of the arguments' names (1: the text is the arguments object;
// 2: they are one level further in). When the budget runs out, `tooLarge` is set and `error`
// is the whole text to report, naming the argument.
struct ArgumentsParse {
    std::optional<Json> value;
    std::string error;
    bool tooLarge = false;
};
constexpr std::size_t kArgumentMemoryFactor = 8;
constexpr std::size_t kArgumentMemorySlack = 16u << 20;
ArgumentsParse parseArgumentsText(std::string_view text, int argumentDepth = 1,
                                  std::size_t longSpanLength = kLongSpanLength);

// Serialises JSON compactly; binary values are written as arrays of numbers and invalid
// UTF-8 in strings is replaced rather than thrown on.
std::string toJsonText(const Json& value);

// Replaces every binary value inside `value` by the equivalent array of numbers.
Json toPlainJson(Json value);

// {"ok":true,"result":...} or {"ok":false,"error":"..."}; a result text goes in as it is.
std::string envelopeText(const Outcome& outcome);

} // namespace ostrel
