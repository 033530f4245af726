#pragma once

#include <array>
#include <cstdint>
#include <device/device_constants.h>
#include <optional>
#include <span>

namespace nodeq_sim {

// The script's variable area: SIZE_VARIABLES 16-bit registers, 32-bit values low word first.
class VariableArea {
public:
    std::span<const std::uint16_t> registers() const { return regs_; }
    std::span<std::uint16_t> registers() { return regs_; }

    void clear() { regs_.fill(0); }

    // Writes `value` as the type byte's kind at `address`, or only `bit` of it (value 0 or 1).
    // Throws RpcError for an address, bit or value that does not fit.
    void write(std::uint64_t address, int varType, double value, std::optional<std::uint64_t> bit);

private:
    std::array<std::uint16_t, device::SIZE_VARIABLES> regs_{};
};

// Reads a value of the type byte's kind (or one bit of it) at `address` of `regs`; nullopt
// when it does not fit there.
std::optional<double> readValue(std::span<const std::uint16_t> regs, std::uint64_t address,
                                int varType, std::optional<std::uint64_t> bit);

} // namespace nodeq_sim
