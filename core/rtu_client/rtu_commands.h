#pragma once

#include "bridge/command_registry.h"

namespace ostrel {

// The device HTTP API commands: one request each, on the shared client.
void registerRtuHttpCommands(CommandRegistry& registry);

} // namespace ostrel
