#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrelc {

// Standard alphabet (A-Z a-z 0-9 + /) with "=" padding.
std::string base64Encode(std::span<const std::uint8_t> bytes);

// Decodes the way a browser's atob() does: ASCII white space is ignored, the
// padding may be left out, anything else outside the alphabet (or a length
// that cannot come from an encoder) is an error.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

} // namespace ostrelc
