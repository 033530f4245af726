#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace nodeq_sim {

// The value type carried in bits 4..6 of a variable's type byte.
enum class ValueKind { Int16, UInt16, Int32, UInt32, Float32, Unknown };

ValueKind kindOfType(int varType);
// Registers a value of this kind occupies: 1 for the 16-bit kinds, 2 otherwise.
int registersOf(ValueKind kind);
int bitsOf(ValueKind kind);

// The 32-bit raw form of a value (what a log entry stores, and what two registers hold,
// low word first). Integers are truncated toward zero and wrapped to the kind's width;
// floats are rounded to single precision. Non-finite input stores 0 (NaN stays NaN for floats).
std::uint32_t encodeRaw(ValueKind kind, double value);
double decodeRaw(ValueKind kind, std::uint32_t raw);

// The display text of a raw value of the given type byte: integers in decimal, floats as the
// shortest fixed-notation decimal that reads back as the same single-precision value.
std::string valueText(int varType, std::uint32_t raw);

// Register access with the two-register kinds laid out low word first.
std::uint32_t readRaw(std::span<const std::uint16_t> regs, int address, ValueKind kind);
void writeRaw(std::span<std::uint16_t> regs, int address, ValueKind kind, std::uint32_t raw);

} // namespace nodeq_sim
