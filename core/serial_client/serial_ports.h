#pragma once

#include "bridge/command_registry.h"

#include <functional>
#include <string>
#include <vector>

namespace ostrel {

// The serial ports present on this computer, as names the serial commands accept.
std::vector<std::string> systemSerialPorts();

// How `list_serial_ports` finds the ports: the system's enumeration unless a test puts
// another (a slow one, say) in its place.
using SerialPortEnumerator = std::function<std::vector<std::string>()>;

void registerSerialPortCommands(CommandRegistry& registry,
                                SerialPortEnumerator enumerate = systemSerialPorts);

} // namespace ostrel
