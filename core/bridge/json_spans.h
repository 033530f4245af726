#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// Dedicated scanners for the two shapes that make a call's arguments large: an array of small
// integers (a file's bytes, up to four characters each) and a long string (a file's text). The general JSON parser reads them at tens of MB/s; these read them at
// hundreds. Each accepts only text the general parser reads the same way, and refuses
// everything else (the caller then leaves that part to the general parser).

// `text[open]` is '['. A non-empty array of integers 0..255 in JSON's own number syntax (no
// sign, fraction, exponent or leading zero), JSON white space allowed between tokens: its
// bytes and the index just past its ']'.
struct ByteListSpan {
    std::vector<std::uint8_t> bytes;
    std::size_t end = 0;
};
std::optional<ByteListSpan> scanByteList(std::string_view text, std::size_t open);

// `text[open]` is '"'. A string as JSON writes it (valid UTF-8, no raw control character,
// escapes that are JSON's own, surrogates only in pairs): its value and the index just past
// its closing quote.
struct StringSpan {
    std::string value;
    std::size_t end = 0;
};
std::optional<StringSpan> scanString(std::string_view text, std::size_t open);

// Where a JSON text holds such arrays and strings of at least `minLength` characters. Arrays
// are named by the ordinal of their '[' among all the text's arrays, strings by their ordinal
// among the text's string values (keys not counted), both in text order: the order in which
// a parser reports them. Meant for valid JSON; for any other text the spans mean nothing (the
// caller parses the original text then).
struct JsonSpans {
    struct Bytes {
        std::size_t ordinal, begin, end;
        std::vector<std::uint8_t> bytes;
    };
    struct String {
        std::size_t ordinal, begin, end;
        std::string value;
    };
    std::vector<Bytes> byteLists;
    std::vector<String> strings;
    bool empty() const { return byteLists.empty() && strings.empty(); }
};
JsonSpans findLongSpans(std::string_view text, std::size_t minLength);

} // namespace ostrel
