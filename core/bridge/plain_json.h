#pragma once

#include <string_view>

namespace ostrel {

// True when `text` is surely one JSON document that parseJsonText accepts: the common
// spellings only (no byte order mark, no number with an exponent or of more than 300 digits,
// no \u escape of a surrogate, at most 256 levels deep), checked in one quick pass. False says
// nothing: the text may still be valid, and only the general parser can tell.
bool isPlainJson(std::string_view text);

} // namespace ostrel
