/*
 * Picks the legacy update's register numbers by firmware version and packs the download URL into
 * 16-bit registers.
 */
#include "ota/legacy_update.h"

#include <algorithm>

namespace ostrel {

std::optional<LegacyRegisters> legacyRegistersFor(int version) {
    if (version < 3302)
        return std::nullopt;
    if (version == 3302)
        return LegacyRegisters{28, 78, 83, 4586};
    if (version <= 3399)
        return LegacyRegisters{30, 80, 85, 5586};
    if (version == 3400)
        return LegacyRegisters{30, 80, 81, 5647};
    if (version <= 4200)
        return LegacyRegisters{30, 80, 82, 5647};
    return LegacyRegisters{30, 80, 83, 5647};
}

std::vector<std::uint16_t> packUrl(const std::string& url) {
    const std::size_t taken = std::min<std::size_t>(url.size(), 99);
    // Rounds up with room for the ending zero: 4 or 5 bytes need 3 registers, 99 need 50.
    const std::size_t count = (taken + 2) / 2;
    std::vector<std::uint16_t> registers(count, 0);
    for (std::size_t i = 0; i < taken; ++i) {
        const auto byte = std::uint16_t(static_cast<unsigned char>(url[i]));
        // "AB" becomes 0x4241.
        registers[i / 2] |= (i % 2 == 0) ? byte : std::uint16_t(byte << 8);
    }
    return registers;
}

} // namespace ostrel
