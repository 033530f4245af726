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

#include <QtGlobal>
#include <cstdlib>

namespace ostrel {
namespace {

// Each module binds its own commands.
void bindModules(CommandRegistry& registry) {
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

} // namespace

std::vector<std::string> commandBindingFaults(CommandRegistry& registry) {
    CommandRegistry bound(registry.context());
    bindModules(bound);
    return registry.adoptInTableOrder(bound, commandTable());
}

void registerCommands(CommandRegistry& registry) {
    const std::vector<std::string> faults = commandBindingFaults(registry);
    for (const std::string& fault : faults)
        qCritical("command table: %s", fault.c_str());
#ifndef NDEBUG
    if (!faults.empty())
        std::abort();
#endif
}

} // namespace ostrel
