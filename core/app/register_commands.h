#pragma once

#include "bridge/command_registry.h"

namespace ostrel {

// Registers every device command in table order. Commands whose module is not built yet
// answer with an explicit "not available" error.
void registerCommands(CommandRegistry& registry);

} // namespace ostrel
