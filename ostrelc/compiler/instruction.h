#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrelc {

// Byte length of an instruction with this opcode (1 to 5).
int instructionLength(int opcode);

// The opcode's name without its ASM_ prefix ("LDL", "ST_LOCAL", ...).
std::string_view opcodeName(int opcode);

// One instruction of the script machine: the opcode byte (possibly with operand
// bits ORed in), up to four operand bytes, and its listing text. Multi-byte
// operands are big-endian.
struct Instruction {
    int opcode = 0; // the ASM_* value, without operand bits
    std::array<std::uint8_t, 5> bytes{};
    int length = 1;
    std::string text;

    explicit Instruction(int op, std::string listing = {});

    // 16-bit jump or call target (byte offset from the program start).
    void patchJump(int target, std::string listing);
    // 16-bit immediate or count.
    void patchConstant(int value, std::string listing);
    // Variable operand: address bits 10-8 and the system flag (0x08) go into
    // the opcode byte, address bits 7-0 into byte1, the type byte into byte2.
    void patchByte(int address, bool system, int varType, std::string listing);
    // Bit operand: byte1 = type byte; byte2 = (bit x 16) & 0xFF | system flag
    // | address bits 10-8; byte3 = address bits 7-0.
    void patchBit(int address, bool system, int bit, int varType, std::string listing);
    // One-byte parameter (builtin id, task index).
    void patchByteParam(int value, std::string listing);

    // byte0 followed by as many operand bytes as `length` says.
    std::vector<std::uint8_t> toBytes() const;
};

using Code = std::vector<Instruction>;

} // namespace ostrelc
