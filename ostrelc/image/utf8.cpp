/*
 * Checks and repairs UTF-8 and recognises blank text. The three public functions walk the text
 * with one shared decoder, which returns the length of the sequence at a position or 0 if it is
 * malformed. They differ in what they do on 0: reject the text, insert a replacement character, or
 * call the text not blank.
 */
#include "ostrelc/image/utf8.h"

#include <cstdint>

namespace ostrelc {
namespace {

// Length of the valid sequence at text[i], or 0 when none starts there.
std::size_t validSequenceLength(std::string_view text, std::size_t i, char32_t* codePoint) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    const std::size_t left = text.size() - i;
    if (b0 < 0x80) {
        *codePoint = b0;
        return 1;
    }
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    // C0 and C1 could only start overlong forms, 80 to BF are continuation bytes, and F5 upwards
    // would exceed U+10FFFF, so these fall through to 0.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        cp = b0 & 0x1F;
        minimum = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        cp = b0 & 0x0F;
        minimum = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        cp = b0 & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    // Must come before the loop, which would otherwise read past the end of the text.
    if (left < length) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80) {
            return 0;
        }
        // E2 82 AC builds up as 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Catches what the first byte alone cannot: E0 80 80 gives 0, below 0x800; ED A0 80 gives the
    // surrogate D800; F4 90 80 80 gives 0x110000.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    *codePoint = cp;
    return length;
}

bool isJsWhitespace(char32_t c) {
    switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

} // namespace

bool isValidUtf8(std::string_view text) {
    char32_t cp = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = validSequenceLength(text, i, &cp);
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

std::string toValidUtf8(std::string_view text) {
    if (isValidUtf8(text)) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size() + 16);
    char32_t cp = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = validSequenceLength(text, i, &cp);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Moves on by one byte only, so a cut-off E2 82 yields two replacement characters, and
            // a valid character right after a bad byte is kept.
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

bool isBlankText(std::string_view text) {
    char32_t cp = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = validSequenceLength(text, i, &cp);
        // The length is tested first because `cp` still holds the previous character when decoding
        // fails.
        if (n == 0 || !isJsWhitespace(cp)) {
            return false;
        }
        i += n;
    }
    return true;
}

} // namespace ostrelc
