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

// The device commands, in registration order.
std::span<const CommandSignature> deviceCommands();

// The device command of that name; the name must be one of deviceCommands().
const CommandSignature& deviceCommand(std::string_view name);

} // namespace ostrel
