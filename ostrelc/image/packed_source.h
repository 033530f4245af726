#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrelc {

// The script source as the device keeps it (configuration field "code" before
// base64): a 2-byte little-endian count N, then N bytes of a gzip stream
// (RFC 1952) of the UTF-8 source. N is the stream length modulo 65536.
// The gzip header carries no time stamp and the Unix OS code, so the same
// source packs to the same bytes on every platform.
std::vector<std::uint8_t> packSourceBytes(std::string_view utf8Source);

// The longest source text unpackSource() hands back; anything that inflates to
// more is treated like any other undecodable field.
inline constexpr std::size_t kMaxUnpackedSourceBytes = 4u << 20;

// Unpacks a base64 "code" field: base64-decode; fewer than 4 bytes means no
// source; skip the count; gunzip the rest (every byte of it must belong to gzip
// members); the result must be valid UTF-8 and not blank. Any failure: no source.
std::optional<std::string> unpackSourceField(std::string_view codeBase64);

} // namespace ostrelc
