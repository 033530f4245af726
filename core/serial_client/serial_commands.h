#pragma once

#include "bridge/command_registry.h"

namespace ostrel {

// serial_connect and serial_disconnect: a Modbus RTU client on a serial port.
void registerSerialCommands(CommandRegistry& registry);

} // namespace ostrel
