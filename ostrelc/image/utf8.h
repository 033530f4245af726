#pragma once

#include <string>
#include <string_view>

namespace ostrelc {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text);

// The text with every byte that does not start a valid UTF-8 sequence replaced
// by U+FFFD; valid text is returned unchanged.
std::string toValidUtf8(std::string_view text);

// True when the (valid UTF-8) text consists only of white space as JavaScript's
// String.prototype.trim() understands it (including no characters at all).
bool isBlankText(std::string_view text);

} // namespace ostrelc
