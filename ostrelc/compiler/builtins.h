#pragma once

#include <span>
#include <string_view>

namespace ostrelc {

// A builtin function of the script machine, in lookup order.
struct BuiltinFunction {
    std::string_view name;
    int id;                     // FUNCTION_* (operand of ASM_CALLS)
    int parameters;             // -1: any number
    int maxInstances;           // -1: no per-call-site state; else the call-site limit
    std::string_view signature; // the editor's hint text
};
std::span<const BuiltinFunction> builtinFunctions();

// Names of the constants every compile starts with (value from the device table).
std::span<const std::string_view> builtinConstantNames();

// The 40 device registers that scripts read (and some write) by name. Index is
// the running sum of the registers of the entries before it.
struct SystemVariable {
    std::string_view name;
    int varType; // TYPE_INT, TYPE_UINT, TYPE_ULONG or TYPE_FLOAT
    int elements;
    int modbusAddress; // input- or holding-register number
    bool inputRegister;
    int index; // address in the system-variable area
};
std::span<const SystemVariable> systemVariables();

// The language keywords (reserved as names).
std::span<const std::string_view> keywords();

} // namespace ostrelc
