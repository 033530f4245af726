#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// The holding registers of the legacy update, by firmware version.
struct LegacyRegisters {
    int otaData;
    int otaControl;
    int protection;
    int scriptRun;
};

// The register set for firmware `version`; nothing below 3302.
std::optional<LegacyRegisters> legacyRegistersFor(int version);

// The download URL in registers: the first 99 bytes at most, low byte first, at least one
// zero byte after the text, at most 50 registers.
std::vector<std::uint16_t> packUrl(const std::string& url);

} // namespace ostrel
