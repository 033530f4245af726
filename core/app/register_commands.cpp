#include "app/register_commands.h"

#include "bt_client/bt_commands.h"
#include "files/write_text_file.h"
#include "modbus/register_commands.h"
#include "mqtt_client/mqtt_commands.h"
#include "restore_points/restore_point_commands.h"
#include "ota/ota_commands.h"
#include "rtu_client/rtu_commands.h"
#include "script/script_commands.h"
#include "serial_client/serial_commands.h"
#include "serial_client/serial_ports.h"
#include "tb_client/tb_commands.h"

namespace ostrel {
namespace {

Outcome notAvailable(std::string_view name) {
    return Outcome::failure("El comando `" + std::string(name) +
                            "` aún no está disponible en esta versión.");
}

} // namespace

void registerCommands(CommandRegistry& registry) {
    for (const CommandSignature& sig : deviceCommands()) {
        if (sig.run == RunMode::Sync) {
            registry.addSync(sig, [name = sig.name](CommandContext&, const CommandArgs&) {
                return notAvailable(name);
            });
        } else {
            registry.addAsync(
                sig, [name = sig.name](CommandContext&, CommandArgs) -> QCoro::Task<Outcome> {
                    co_return notAvailable(name);
                });
        }
    }
    registerRtuHttpCommands(registry);
    registerOtaCommands(registry);
    registerModbusRegisterCommands(registry);
    registerMqttCommands(registry);
    registerThingsBoardCommands(registry);
    registerFileCommands(registry);
    registerSerialPortCommands(registry);
    registerSerialCommands(registry);
    registerBtCommands(registry);
    registerRestorePointCommands(registry);
    registerScriptCommands(registry);
}

} // namespace ostrel
