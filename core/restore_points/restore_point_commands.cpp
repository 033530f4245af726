#include "restore_points/restore_point_commands.h"

#include "restore_points/restore_point_store.h"

namespace ostrel {
namespace {

RestorePointStore store() {
    return RestorePointStore(RestorePointStore::defaultRoot());
}

} // namespace

void registerRestorePointCommands(CommandRegistry& registry) {
    registry.addSync(deviceCommand("restore_point_list"),
                     [](CommandContext&, const CommandArgs& args) {
                         return store().list(args.str("identity"));
                     });
    registry.addSync(deviceCommand("restore_point_read"),
                     [](CommandContext&, const CommandArgs& args) {
                         return store().read(args.str("identity"), args.str("id"));
                     });
    registry.addSync(deviceCommand("restore_point_write"),
                     [](CommandContext&, const CommandArgs& args) {
                         return store().write(args.str("identity"), args.str("reason"),
                                              args.any("contents"), args.optionalUInt("firmware"));
                     });
    registry.addSync(deviceCommand("restore_point_delete"),
                     [](CommandContext&, const CommandArgs& args) {
                         return store().remove(args.str("identity"), args.str("id"));
                     });
}

} // namespace ostrel
