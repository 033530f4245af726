/*
 * Converts literal texts to 32-bit words tagged with the form they were read in. makeConstant lets
 * the text select a single form and then requires all of it to match; a mismatch gives Invalid
 * with value 0, and no other form is tried. parseDecimalSaturating is separate and clamps large
 * numbers where makeConstant wraps them.
 */
#include "ostrelc/compiler/literal.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <limits>

namespace ostrelc {
namespace {

// Empty input fails, which rejects a bare "0x" or "-". The cast is needed because the ctype
// functions are undefined for negative char values.
bool allOf(std::string_view s, int (*pred)(int)) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [pred](char c) {
        return pred(static_cast<unsigned char>(c)) != 0;
    });
}

// Decimal digits modulo 2^32.
std::uint32_t decimalModulo(std::string_view digits) {
    // Unsigned arithmetic wraps by definition: "4294967297" gives 1. The caller must have checked
    // that there are only digits.
    std::uint32_t v = 0;
    for (char c : digits) {
        v = v * 10u + static_cast<std::uint32_t>(c - '0');
    }
    return v;
}

bool isFloatText(std::string_view s) {
    // optional "-", digits, ".", digits
    if (!s.empty() && s.front() == '-') {
        s.remove_prefix(1);
    }
    const std::size_t dot = s.find('.');
    // Both sides need digits, so "1.", ".5" and "1.2.3" fail, as does an exponent such as "1.5e3",
    // which from_chars would accept.
    return dot != std::string_view::npos && allOf(s.substr(0, dot), isdigit) &&
           allOf(s.substr(dot + 1), isdigit);
}

} // namespace

Constant makeConstant(std::string name, std::string text) {
    Constant c{std::move(name), std::move(text), LiteralType::Invalid, 0};
    // Views the stored copy, since the parameter has been moved from.
    const std::string_view t = c.text;
    // Tested before the point, so "0x1.5" is an invalid hex literal, not a float.
    if (t.starts_with("0x") || t.starts_with("0X")) {
        const std::string_view digits = t.substr(2);
        if (allOf(digits, isxdigit)) {
            std::uint32_t v = 0;
            for (char ch : digits) {
                const int d = std::isdigit(static_cast<unsigned char>(ch))
                                  ? ch - '0'
                                  : std::tolower(static_cast<unsigned char>(ch)) - 'a' + 10;
                // Digits beyond eight push the oldest out at the top: "0x1FFFFFFFF" gives
                // 0xFFFFFFFF.
                v = (v << 4) | static_cast<std::uint32_t>(d);
            }
            c.type = LiteralType::Hex;
            c.value = v;
        }
    } else if (t.find('.') != std::string_view::npos) {
        if (isFloatText(t)) {
            // Rounded once, from the decimal text straight to the nearest
            // single (ties to even); through a double it could round twice.
            float f = 0;
            const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), f);
            // from_chars leaves f unchanged in this case, so the result is chosen here; negating
            // it afterwards also yields -0.0 for tiny negative values.
            if (ec == std::errc::result_out_of_range) {
                // Beyond the largest single (a non-zero integer part) or below
                // half the smallest one.
                const std::string_view integer = t.substr(0, t.find('.'));
                const bool large = integer.find_first_of("123456789") != std::string_view::npos;
                f = large ? std::numeric_limits<float>::infinity() : 0.0f;
                if (t.starts_with("-")) {
                    f = -f;
                }
            }
            if (ptr == t.data() + t.size()) {
                c.type = LiteralType::Float;
                // Keeps the bit pattern, not the number: "1.5" becomes 0x3FC00000.
                c.value = std::bit_cast<std::uint32_t>(f);
            }
        }
    } else if (t.starts_with("-")) {
        const std::string_view digits = t.substr(1);
        if (allOf(digits, isdigit)) {
            c.type = LiteralType::SignedDecimal;
            // Two's complement by unsigned subtraction: "-1" gives 0xFFFFFFFF.
            c.value = 0u - decimalModulo(digits);
        }
    } else if (allOf(t, isdigit)) {
        c.type = LiteralType::UnsignedDecimal;
        c.value = decimalModulo(t);
    }
    return c;
}

std::int64_t parseDecimalSaturating(std::string_view digits) {
    std::int64_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return 0;
        }
        v = v * 10 + (c - '0');
        // Checked after each digit, so v stays below 2^40 before the next multiplication and
        // cannot overflow. Empty text gives 0, as does a non-digit met before saturation.
        if (v >= kDecimalSaturation) {
            return kDecimalSaturation;
        }
    }
    return v;
}

} // namespace ostrelc
