#include "serial_client/serial_ports.h"

#include <QSerialPortInfo>

namespace ostrel {

std::vector<std::string> systemSerialPorts() {
    std::vector<std::string> names;
    for (const QSerialPortInfo& port : QSerialPortInfo::availablePorts()) {
#ifdef Q_OS_WIN
        names.push_back(port.portName().toStdString()); // COM3
#else
        names.push_back(port.systemLocation().toStdString()); // /dev/ttyUSB0
#endif
    }
    return names;
}

void registerSerialPortCommands(CommandRegistry& registry, SerialPortEnumerator enumerate) {
    // A sync handler: it runs off the event loop (the enumeration may take tens of ms).
    registry.addSync(deviceCommand("list_serial_ports"),
                     [enumerate = std::move(enumerate)](CommandContext&, const CommandArgs&) {
                         return Outcome::success(Json(enumerate()));
                     });
}

} // namespace ostrel
