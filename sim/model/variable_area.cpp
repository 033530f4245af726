/*
 * Reads and writes typed values, or single bits of them, in a span of 16-bit registers. Both
 * directions look at the kind, the room left in the area and the bit's place in the value before
 * they use the raw codec. Reading answers a misfit with nullopt, while writing throws RpcError
 * before it touches a register.
 */
#include "model/variable_area.h"

#include "model/value_codec.h"
#include "rpc/rpc_error.h"

#include <string>

namespace nodeq_sim {

std::optional<double> readValue(std::span<const std::uint16_t> regs, std::uint64_t address,
                                int varType, std::optional<std::uint64_t> bit) {
    const ValueKind kind = kindOfType(varType);
    if (kind == ValueKind::Unknown)
        return std::nullopt;
    if (address + static_cast<std::uint64_t>(registersOf(kind)) > regs.size())
        return std::nullopt;
    const std::uint32_t raw = readRaw(regs, static_cast<int>(address), kind);
    if (bit) {
        if (*bit >= static_cast<std::uint64_t>(bitsOf(kind)))
            return std::nullopt;
        // Bits count from the lowest of the raw form, for floats too: bit 17 of a two-register
        // value is bit 1 of its second register.
        return (raw >> *bit) & 1u;
    }
    return decodeRaw(kind, raw);
}

void VariableArea::write(std::uint64_t address, int varType, double value,
                         std::optional<std::uint64_t> bit) {
    const ValueKind kind = kindOfType(varType);
    if (kind == ValueKind::Unknown)
        throw RpcError("Tipo de variable desconocido: " + std::to_string(varType));
    if (address + static_cast<std::uint64_t>(registersOf(kind)) > regs_.size())
        throw RpcError("Dirección fuera del área de variables: " + std::to_string(address));
    const int a = static_cast<int>(address);
    if (!bit) {
        writeRaw(regs_, a, kind, encodeRaw(kind, value));
        return;
    }
    if (*bit >= static_cast<std::uint64_t>(bitsOf(kind)))
        throw RpcError("Bit fuera de rango: " + std::to_string(*bit));
    if (value != 0 && value != 1)
        throw RpcError("Un bit solo admite 0 o 1");
    // Read, change and write back, so that the other bits keep their state: raw 5 with bit 1 set
    // becomes 7.
    std::uint32_t raw = readRaw(regs_, a, kind);
    const std::uint32_t mask = 1u << *bit;
    raw = value != 0 ? raw | mask : raw & ~mask;
    writeRaw(regs_, a, kind, raw);
}

} // namespace nodeq_sim
