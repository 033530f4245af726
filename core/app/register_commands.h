#pragma once

#include "bridge/command_registry.h"

#include <string>
#include <vector>

namespace ostrel {

// Binds every command of the command table to its module's handler, in table order. A
// command without a handler, or a handler without a table entry, stops start-up in debug
// builds (and is logged in release builds, where such a command answers "unknown").
void registerCommands(CommandRegistry& registry);

// What registerCommands would find wrong with the modules' bindings: empty when each command
// of the table is bound exactly once and nothing else is bound.
std::vector<std::string> commandBindingFaults(CommandRegistry& registry);

} // namespace ostrel
