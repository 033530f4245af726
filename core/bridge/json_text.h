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
std::optional<Json> parseJsonText(std::string_view text, std::string* error = nullptr);

// Serialises JSON compactly; binary values are written as arrays of numbers and invalid
// UTF-8 in strings is replaced rather than thrown on.
std::string toJsonText(const Json& value);

// Replaces every binary value inside `value` by the equivalent array of numbers.
Json toPlainJson(Json value);

// {"ok":true,"result":...} or {"ok":false,"error":"..."}
std::string envelopeText(const Outcome& outcome);

} // namespace ostrel
