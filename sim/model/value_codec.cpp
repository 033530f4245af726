/*
 * Converts between numbers, raw 32-bit values, 16-bit registers and text. The kind derived from a
 * variable's type code decides the width and the reading of the bits; a raw value passes between
 * the number and register functions.
 */
#include "model/value_codec.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <device/device_constants.h>

namespace nodeq_sim {

// Only bits 4 to 6 select the kind; the other bits of the type code are ignored.
ValueKind kindOfType(int varType) {
    switch (varType & 0x70) {
    case device::TYPE_INT:
        return ValueKind::Int16;
    case device::TYPE_UINT:
        return ValueKind::UInt16;
    case device::TYPE_LONG:
        return ValueKind::Int32;
    case device::TYPE_ULONG:
        return ValueKind::UInt32;
    case device::TYPE_FLOAT:
        return ValueKind::Float32;
    default:
        return ValueKind::Unknown;
    }
}

// An unknown kind is treated as 32 bits wide.
int registersOf(ValueKind kind) {
    return kind == ValueKind::Int16 || kind == ValueKind::UInt16 ? 1 : 2;
}

int bitsOf(ValueKind kind) {
    return registersOf(kind) * 16;
}

std::uint32_t encodeRaw(ValueKind kind, double value) {
    if (kind == ValueKind::Float32)
        return std::bit_cast<std::uint32_t>(static_cast<float>(value));
    if (!std::isfinite(value))
        return 0;
    // Truncate toward zero, then wrap: modular arithmetic on the two's complement form.
    const double t = std::trunc(value);
    // Just below the int64 limit of about 9.22e18, since converting a double outside that range is
    // undefined. For 16 bits, -1.7 becomes 0xFFFF and 70000 wraps to 4464.
    const double limit = 9.2e18;
    const auto whole = static_cast<std::int64_t>(std::fmax(-limit, std::fmin(limit, t)));
    const auto bits = static_cast<std::uint64_t>(whole);
    return registersOf(kind) == 1 ? static_cast<std::uint32_t>(bits & 0xFFFF)
                                  : static_cast<std::uint32_t>(bits & 0xFFFFFFFF);
}

double decodeRaw(ValueKind kind, std::uint32_t raw) {
    switch (kind) {
    case ValueKind::Int16:
        // The cast restores the sign: 0xFFFF is -1 here and 65535 as UInt16.
        return static_cast<std::int16_t>(raw & 0xFFFF);
    case ValueKind::UInt16:
        return raw & 0xFFFF;
    case ValueKind::Int32:
        return static_cast<std::int32_t>(raw);
    case ValueKind::UInt32:
    case ValueKind::Unknown:
        return raw;
    case ValueKind::Float32:
        return std::bit_cast<float>(raw);
    }
    return raw;
}

std::string valueText(int varType, std::uint32_t raw) {
    const ValueKind kind = kindOfType(varType);
    const double v = decodeRaw(kind, raw);
    if (kind == ValueKind::Float32) {
        // The shortest decimal that reads back as the same float, so an exported log cloned
        // into another device keeps every bit. Fixed notation: no exponent for a reader to
        // trip on (the longest, the smallest subnormal, needs about 50 characters).
        char text[96];
        // Formats the float, not the double v: 0.1 would otherwise print as 0.10000000149011612.
        const auto [end, ec] = std::to_chars(text, text + sizeof text, std::bit_cast<float>(raw),
                                             std::chars_format::fixed);
        return ec == std::errc() ? std::string(text, end) : std::string("nan");
    }
    char text[48];
    // Exact for the integer kinds, since a double holds any 32-bit integer without rounding.
    std::snprintf(text, sizeof text, "%.0f", v);
    return text;
}

// Low word first: registers 0x0000, 0x3F80 give 0x3F800000, the float 1.0. The caller ensures that
// address, and address + 1 for two-register kinds, lie within regs.
std::uint32_t readRaw(std::span<const std::uint16_t> regs, int address, ValueKind kind) {
    std::uint32_t raw = regs[address];
    if (registersOf(kind) == 2)
        raw |= static_cast<std::uint32_t>(regs[address + 1]) << 16;
    return raw;
}

// Mirrors readRaw() with the same precondition. One-register kinds drop the upper half and leave
// the next register untouched.
void writeRaw(std::span<std::uint16_t> regs, int address, ValueKind kind, std::uint32_t raw) {
    regs[address] = static_cast<std::uint16_t>(raw & 0xFFFF);
    if (registersOf(kind) == 2)
        regs[address + 1] = static_cast<std::uint16_t>(raw >> 16);
}

} // namespace nodeq_sim
