#pragma once

#include "bridge/command_registry.h"

namespace ostrel {

// Firmware update commands: the update from a file over the device HTTP API, the legacy
// update over Modbus TCP, the legacy version check and the packaged image.
void registerOtaCommands(CommandRegistry& registry);

} // namespace ostrel
