#pragma once

#include "bridge/command_registry.h"

namespace ostrel {

// ThingsBoard server commands: log in, and relay the device's JSON RPC through the
// server's REST API. Stateless: server, device id and token travel with every call.
void registerThingsBoardCommands(CommandRegistry& registry);

} // namespace ostrel
