#pragma once

#include <cstddef>
#include <string_view>

namespace ostrel {

// How deep the configurator reads JSON: deeper documents are refused (the JSON tree is freed and
// written recursively).
inline constexpr std::size_t kMaxJsonDepth = 256;

// JSON's own white space.
constexpr bool isJsonSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The index of the first character at or after `at` that is not JSON white space.
inline std::size_t skipJsonSpace(std::string_view text, std::size_t at) {
    while (at < text.size() && isJsonSpace(text[at]))
        ++at;
    return at;
}

// The value of a hexadecimal digit (either case), or -1.
constexpr int hexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace ostrel
