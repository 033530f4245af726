/*
 * Connects and disconnects a serial Modbus RTU device. A connect drops the stored link, builds a
 * new client, opens the port and reads one input register as proof that a device answers; only
 * then does the link move into the shared SerialState. Until that point the link belongs to the
 * coroutine alone, so each failure return destroys it and leaves the state without one.
 */
#include "serial_client/serial_commands.h"

#include "modbus/modbus_link.h"
#include "serial_client/serial_state.h"

#include <QModbusRtuSerialClient>
#include <QSerialPort>
#include <QVariant>
#include <device/device_constants.h>

namespace ostrel {
namespace {

// Compares at 64 bits, so a large argument is not cut down to a matching value. A number that is
// neither even nor odd parity falls back to no parity.
QSerialPort::Parity parityOf(std::uint64_t parity) {
    if (parity == std::uint64_t(device::PARITY_EVEN))
        return QSerialPort::EvenParity;
    if (parity == std::uint64_t(device::PARITY_ODD))
        return QSerialPort::OddParity;
    return QSerialPort::NoParity;
}

QCoro::Task<Outcome> serialConnect(CommandContext& context, CommandArgs args) {
    SerialState& state = context.serial;
    state.link.reset(); // the port held before closes, whatever happens next

    const QString port = QString::fromStdString(args.str("port"));
    auto client = std::make_unique<QModbusRtuSerialClient>();
    client->setConnectionParameter(QModbusDevice::SerialPortNameParameter, port);
    client->setConnectionParameter(QModbusDevice::SerialBaudRateParameter,
                                   int(args.uint("baudRate")));
    client->setConnectionParameter(QModbusDevice::SerialDataBitsParameter, QSerialPort::Data8);
    client->setConnectionParameter(QModbusDevice::SerialParityParameter,
                                   parityOf(args.uint("parity")));
    client->setConnectionParameter(QModbusDevice::SerialStopBitsParameter, QSerialPort::OneStop);
    const int unit = int(args.uint("slaveId"));
    auto link = std::make_unique<ModbusLink>(std::move(client), unit,
                                             QDeadlineTimer(QDeadlineTimer::Forever));

    auto openError = co_await link->open();
    if (openError) {
        co_return Outcome::failure("No se pudo abrir el puerto " + args.str("port") + ": " +
                                   *openError);
    }
    // The countdown starts here, once the port is open, so time spent opening does not eat into
    // the probe's 3000 ms.
    link->setDeadline(QDeadlineTimer(state.probeLimitMs));
    ModbusAnswer probe = co_await link->readInputRegisters(device::IR_ANALOG_INPUTS, 1);
    switch (probe.kind) {
    case ModbusAnswer::Kind::Values:
        state.link = std::move(link); // dropping any link stored meanwhile
        // Set together with the link. A failed connect or a disconnect leaves the old number
        // behind, so test link, not unit, to learn whether a device is connected.
        state.unit = unit;
        co_return Outcome::success();
    case ModbusAnswer::Kind::Exception:
        co_return Outcome::failure("El equipo respondió con un error Modbus: " +
                                   modbusExceptionText(probe.exceptionCode));
    case ModbusAnswer::Kind::TimedOut:
        co_return Outcome::failure(
            "Timeout: el puerto abrió pero no hay un equipo NodeQ respondiendo");
    case ModbusAnswer::Kind::Error:
        break;
    }
    co_return Outcome::failure("Error de comunicación serie: " + probe.error);
}

QCoro::Task<Outcome> serialDisconnect(CommandContext& context, CommandArgs) {
    context.serial.link.reset();
    co_return Outcome::success();
}

} // namespace

// Defined here, where ModbusLink is a complete type: the header only declares it, and unique_ptr
// needs the full type to destroy it.
SerialState::SerialState() = default;
SerialState::~SerialState() = default;

void registerSerialCommands(CommandRegistry& registry) {
    registry.addAsync(deviceCommand("serial_connect"), serialConnect);
    registry.addAsync(deviceCommand("serial_disconnect"), serialDisconnect);
}

} // namespace ostrel
