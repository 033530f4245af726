/*
 * Sizes and encodes the instructions of the script machine and gives each a listing text. The
 * constructor takes the length from the opcode and writes byte 0; operand bytes stay zero until a
 * patch method fills them and replaces the text. Since patching leaves the length alone, a jump
 * can be emitted before its target is known and completed later without shifting the code after
 * it.
 */
#include "ostrelc/compiler/instruction.h"

#include <array>
#include <device/device_constants.h>

namespace ostrelc {

int instructionLength(int opcode) {
    if (opcode & 0x80) {
        return 3; // variable load/store, including the _LOCAL forms
    }
    if ((opcode & 0xF0) == 0x20) {
        return 4; // bit instructions
    }
    switch (opcode) {
    case device::ASM_LDL:
    case device::ASM_LDLS:
    case device::ASM_LDLF:
    case device::ASM_LDH:
    case device::ASM_JMP:
    case device::ASM_JMPC:
    case device::ASM_JMPCN:
    case device::ASM_CALL:
    case device::ASM_ALLOC:
        return 3;
    case device::ASM_TASK:
        return 5;
    case device::ASM_CALLS:
        return 2;
    default:
        return 1;
    }
}

std::string_view opcodeName(int opcode) {
    // Built on the first call and reused; initialization of a local static is thread-safe, so
    // parallel compiles can share it.
    static const std::array<std::string_view, 256> names = [] {
        std::array<std::string_view, 256> table{};
        for (const device::Constant& c : device::kAllConstants) {
            // Other constants may have values outside one byte, which would index past the table.
            // When two ASM_ names share a value, the first one listed wins.
            if (c.name.starts_with("ASM_") && c.value >= 0 && c.value < 256 &&
                table[c.value].empty()) {
                table[c.value] = c.name.substr(4);
            }
        }
        return table;
    }();
    const std::string_view name =
        (opcode >= 0 && opcode < 256) ? names[opcode] : std::string_view{};
    return name.empty() ? std::string_view("?") : name;
}

Instruction::Instruction(int op, std::string listing)
    : opcode(op), length(instructionLength(op)), text(std::move(listing)) {
    bytes[0] = static_cast<std::uint8_t>(op);
    if (text.empty()) {
        text = std::string(opcodeName(op));
    }
}

void Instruction::patchJump(int target, std::string listing) {
    patchConstant(target, std::move(listing));
}

void Instruction::patchConstant(int value, std::string listing) {
    // 0x1234 is stored as 0x12, 0x34. Bits above the low 16 are dropped.
    bytes[1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
    bytes[2] = static_cast<std::uint8_t>(value & 0xFF);
    text = std::move(listing);
}

void Instruction::patchByte(int address, bool system, int varType, std::string listing) {
    // Starts from the plain opcode, not from bytes[0], so patching again cannot leave old address
    // bits behind. System address 0x123 ORs in 0x08 and 0x01, and byte 1 becomes 0x23.
    bytes[0] = static_cast<std::uint8_t>(opcode | (system ? 0x08 : 0) | ((address >> 8) & 0x07));
    bytes[1] = static_cast<std::uint8_t>(address & 0xFF);
    bytes[2] = static_cast<std::uint8_t>(varType);
    text = std::move(listing);
}

void Instruction::patchBit(int address, bool system, int bit, int varType, std::string listing) {
    bytes[1] = static_cast<std::uint8_t>(varType);
    // The bit number fills the high nibble: bit 5 of system address 0x234 gives 0x50 | 0x08 | 0x02
    // = 0x5A, then 0x34 in byte 3.
    bytes[2] = static_cast<std::uint8_t>(((bit * 16) & 0xFF) | (system ? 0x08 : 0) |
                                         ((address >> 8) & 0x07));
    bytes[3] = static_cast<std::uint8_t>(address & 0xFF);
    text = std::move(listing);
}

void Instruction::patchByteParam(int value, std::string listing) {
    bytes[1] = static_cast<std::uint8_t>(value);
    text = std::move(listing);
}

std::vector<std::uint8_t> Instruction::toBytes() const {
    return {bytes.begin(), bytes.begin() + length};
}

} // namespace ostrelc
