/*
 * Turns bytes into padded base64 text and back. Encoding takes three bytes at a time and pads the
 * last group. Decoding first strips white space and padding, then looks up each character in a
 * table built at compile time from the same alphabet, so the two directions cannot drift apart.
 */
#include "ostrelc/image/base64.h"

#include <array>

namespace ostrelc {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Starts from -1 everywhere, so a character outside the alphabet, including a misplaced '=', is
// refused by the lookup. 'A' maps to 0 and '/' to 63.
constexpr std::array<std::int8_t, 256> makeDecodeTable() {
    std::array<std::int8_t, 256> table{};
    for (auto& v : table) {
        v = -1;
    }
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}

constexpr auto kDecode = makeDecodeTable();

bool isAsciiWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

} // namespace

std::string base64Encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t v = bytes[i] << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text) {
        if (!isAsciiWhitespace(c)) {
            clean += c;
        }
    }
    // Padding is removed only when it completes a group of four: "QQ==" becomes "QQ", while "QQ="
    // keeps its '=' and fails at the lookup. At least four characters are present here, so back()
    // is still valid after the first pop_back().
    if (clean.size() % 4 == 0 && !clean.empty()) {
        if (clean.back() == '=') {
            clean.pop_back();
            if (clean.back() == '=') {
                clean.pop_back();
            }
        }
    }
    // One leftover character holds 6 bits, too few for a byte.
    if (clean.size() % 4 == 1) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    out.reserve(clean.size() * 3 / 4);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : clean) {
        const int v = kDecode[static_cast<unsigned char>(c)];
        if (v < 0) {
            return std::nullopt;
        }
        // Old bits simply shift out at the top; only the lowest `bits` bits are still pending.
        // Bits left at the end are dropped, so "QQ" and "QR" both give 0x41.
        buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

} // namespace ostrelc
