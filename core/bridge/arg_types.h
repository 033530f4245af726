#pragma once

#include "bridge/outcome.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// The JSON types a command argument can be declared with.
enum class ArgType {
    String,
    U8,
    U16,
    U32,
    F64,
    Bool,
    Bytes,        // array of integers 0..255 (a whole file)
    U16Array,     // array of u16
    Any,          // any JSON value, passed through unchanged (null included)
    OptionalU8,   // u8, null, or left out
    OptionalUInt, // non-negative integer, null, or left out
};

struct ArgSpec {
    std::string_view name;
    ArgType type;
};

std::string_view describe(ArgType type);

// Arguments that passed checking. Accessors assume the declared type.
class CommandArgs {
public:
    CommandArgs() = default;
    explicit CommandArgs(Json object) : values_(std::move(object)) {}

    const std::string& str(std::string_view name) const;
    std::uint64_t uint(std::string_view name) const;
    double f64(std::string_view name) const;
    bool boolean(std::string_view name) const;
    std::span<const std::uint8_t> bytes(std::string_view name) const;
    std::vector<std::uint16_t> u16Array(std::string_view name) const;
    const Json& any(std::string_view name) const;
    std::optional<std::uint64_t> optionalUInt(std::string_view name) const;

    const Json& json() const { return values_; }

private:
    const Json& at(std::string_view name) const;
    Json values_ = Json::object();
};

// Checks `args` (an object, or null/absent for "no arguments") against the declared list.
// On success returns the arguments with each value in its checked form; on failure the
// error text names the argument and the command.
struct ArgCheck {
    std::optional<CommandArgs> args;
    std::string error;
};
ArgCheck checkArgs(std::string_view command, std::span<const ArgSpec> specs, Json args);

} // namespace ostrel
