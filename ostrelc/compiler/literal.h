#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrelc {

// How a literal's text was read (the numbers are the ones the compiler has
// always used for them).
enum class LiteralType : int {
    SignedDecimal = 0,   // "-" then digits; two's-complement 32-bit word
    UnsignedDecimal = 1, // digits; value modulo 2^32
    Float = 2,           // contains "."; IEEE 754 single-precision bits
    Hex = 3,             // "0x"/"0X" then hex digits; value modulo 2^32
    Invalid = 4,         // not a number of the form its text selects
};

// A named literal: a user `const`, a builtin constant, or an unnamed literal
// met in the code.
struct Constant {
    std::string name;
    std::string text;
    LiteralType type = LiteralType::Invalid;
    std::uint32_t value = 0;

    bool isValid() const { return type != LiteralType::Invalid; }
    bool isFloat() const { return type == LiteralType::Float; }
};

// Reads the text in this order: hexadecimal prefix, then ".", then leading
// "-", else unsigned decimal.
Constant makeConstant(std::string name, std::string text);

// A non-negative decimal literal (array sizes, indices, bit numbers),
// saturating at kDecimalSaturation instead of overflowing.
inline constexpr std::int64_t kDecimalSaturation = std::int64_t{1} << 40;
std::int64_t parseDecimalSaturating(std::string_view digits);

} // namespace ostrelc
