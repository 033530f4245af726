#pragma once

// The ostrelC compiler: source text in, device program and the tables of the
// script image out. One call is one independent compile; calls may come from
// several threads.

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrelc {

// {message, line}; line is the first line of the construct that failed, or -1
// for the checks made after the whole program has been compiled.
struct CompileError {
    std::string message;
    int line = -1;
    bool operator==(const CompileError&) const = default;
};

// One named global (telemetry, attribute, shared, or static).
struct NamedEntry {
    int address = 0;
    int varType = 0; // without query bits
    int length = 0;
    int rows = 0;
    int columns = 0;
    std::string name;
    bool operator==(const NamedEntry&) const = default;
};

// One calendar variable; the compiler always gives it default value 0.
struct CalendarEntry {
    int address = 0;
    int varType = 0;
    int length = 1;
    std::uint32_t defaultValue = 0;
    std::string name;
    bool operator==(const CalendarEntry&) const = default;
};

// One slave. Numeric fields hold what goes into the 12-byte record (one-byte
// fields keep the low 8 bits of the written value, the port the low 16).
struct SlaveEntry {
    int iface = 0;
    int slaveId = 1;
    int period = 0;
    int encoding = 0;
    std::array<std::uint8_t, 6> ip{};
    int port = 502;
    bool operator==(const SlaveEntry&) const = default;
};

// One query: binds a variable to data of the slave declared last before it.
struct QueryEntry {
    int slaveIndex = 0;
    int block = 0;
    int offset = 0;  // low 16 bits of the written value
    int length = 0;  // registers of the bound variable
    int varType = 0; // including the query bits
    int address = 0;
    bool operator==(const QueryEntry&) const = default;
};

struct AliasEntry {
    int address = 0;
    int varType = 0;
    int bit = -1;
    std::string name;
    bool system = false;
    bool inputRegister = false;
    int modbusAddress = 0;
    bool operator==(const AliasEntry&) const = default;
};

// One global that takes memory, in allocation order.
struct VariableEntry {
    std::string name;
    int varType = 0;
    int address = 0;
    int length = 0;
    int rows = 0;
    int columns = 0;
    bool readOnly = false;
    bool operator==(const VariableEntry&) const = default;
};

struct CompileStats {
    int asmBytes = 0;
    int asmPercent = 0;       // of SIZE_SCRIPT bytes, rounded (halves up)
    int variablesPercent = 0; // of SIZE_VARIABLES registers, rounded (halves up)
    bool operator==(const CompileStats&) const = default;
};

// The fields of the configuration module "script" that an upload writes, all
// base64 (standard alphabet, padded): the program, the packed source and one
// record per table entry.
struct ScriptFields {
    std::string asmBase64; // field "asm"
    std::string code;
    std::vector<std::string> slaves;
    std::vector<std::string> queries;
    std::vector<std::string> named;
    std::vector<std::string> calendar;
    std::size_t packedSourceBytes = 0; // bytes of the packed source before base64
    bool operator==(const ScriptFields&) const = default;
};

struct CompileResult {
    bool success = false;
    std::vector<std::uint8_t> bytecode;
    std::vector<CompileError> errors;
    std::vector<NamedEntry> named;
    std::vector<CalendarEntry> calendar;
    std::vector<SlaveEntry> slaves;
    std::vector<QueryEntry> queries;
    std::vector<AliasEntry> aliases;
    std::vector<VariableEntry> variables;
    CompileStats stats;
    std::vector<std::string> listing;
    std::optional<ScriptFields> fields; // on success only
};

// Sources longer than this (in bytes of UTF-8) are refused before parsing.
inline constexpr std::size_t kMaxSourceBytes = 256u * 1024u;

// A failed compile reports at most this many errors, then one more entry
// ("Demasiados errores…") on the line of the first error left out, and stops
// looking: a source of random bytes would otherwise give one error per byte.
inline constexpr std::size_t kMaxErrors = 100;

// Compiles one script. Never throws; every failure is in `errors`. Bytes that
// are not valid UTF-8 are read as U+FFFD.
CompileResult compileScript(std::string_view source);

// For a process that compiles and then exits (the command line): from now on
// the parse of each compile is left for the process's exit to reclaim instead
// of being freed node by node, which costs a few per cent of a long script's
// compile. Results do not change.
void leaveParseTreesToExit();

// The object the `script_compile` command returns: success, bytecode (array of
// byte values), errors [{message, line}], named, calendar, slaves, queries,
// aliases, variables, stats {asmBytes, asmPercent, variablesPercent}, listing,
// and on success fields {asm, code, slaves, queries, named, calendar} and
// packedSourceBytes.
nlohmann::json toJson(const CompileResult& result);

// The upload fields of a successful compile of `source`.
ScriptFields serializeScriptFields(std::string_view source, const CompileResult& result);

// The source kept in a "code" field, or nullopt when there is none (fewer than
// 4 bytes, a blank text, or anything that does not decode).
std::optional<std::string> unpackSource(std::string_view codeBase64);

} // namespace ostrelc
