#pragma once

#include "bridge/command_registry.h"

namespace ostrel {

// restore_point_list / _read / _write / _delete on the store under the application's data
// folder (RestorePointStore::defaultRoot(), looked up at each call).
void registerRestorePointCommands(CommandRegistry& registry);

} // namespace ostrel
