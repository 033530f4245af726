#pragma once

#include "bridge/command_registry.h"

namespace ostrel {

// The script toolchain's commands for the page, beside the device commands:
// script_compile {source} returns the compile result object (ostrelc::toJson),
// script_unpack_source {code} the source kept in a "code" field, or null.
// Both run off the event loop.
void registerScriptCommands(CommandRegistry& registry);

} // namespace ostrel
