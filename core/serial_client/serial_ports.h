#pragma once

#include "bridge/command_registry.h"

namespace ostrel {

// The serial ports present on this computer, as names the serial commands accept.
Json listSerialPorts();

void registerSerialPortCommands(CommandRegistry& registry);

} // namespace ostrel
