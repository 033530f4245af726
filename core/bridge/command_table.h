#pragma once

#include "bridge/arg_types.h"

#include <span>
#include <string_view>

namespace ostrel {

enum class RunMode { Async, Sync };

// One command as the page sees it: its name, its arguments and how it runs.
struct CommandSignature {
    std::string_view name;
    std::span<const ArgSpec> args;
    RunMode run;
};

// Every command the page can call, in registration order: the device commands, then the
// script toolchain's. Each is bound to exactly one handler at start-up.
std::span<const CommandSignature> commandTable();

// The command of that name; the name must be one of commandTable().
const CommandSignature& deviceCommand(std::string_view name);

} // namespace ostrel
