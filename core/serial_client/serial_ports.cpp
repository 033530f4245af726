#include "serial_client/serial_ports.h"

#include <QSerialPortInfo>

namespace ostrel {

Json listSerialPorts() {
    Json names = Json::array();
    for (const QSerialPortInfo& port : QSerialPortInfo::availablePorts()) {
#ifdef Q_OS_WIN
        names.push_back(port.portName().toStdString()); // COM3
#else
        names.push_back(port.systemLocation().toStdString()); // /dev/ttyUSB0
#endif
    }
    return names;
}

void registerSerialPortCommands(CommandRegistry& registry) {
    registry.addSync(deviceCommand("list_serial_ports"), [](CommandContext&, const CommandArgs&) {
        return Outcome::success(listSerialPorts());
    });
}

} // namespace ostrel
