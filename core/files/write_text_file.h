#pragma once

#include "bridge/command_registry.h"

namespace ostrel {

// Creates or replaces the file and writes `contents` byte for byte (UTF-8, no BOM, no
// line-end conversion). Fails with the operating system's error text.
Outcome writeTextFile(const std::string& path, const std::string& contents);

void registerFileCommands(CommandRegistry& registry);

} // namespace ostrel
