/*
 * Serves three register commands, each over a Modbus TCP link of its own that lives for one
 * request. The registered handlers differ only in the Request value they pass to registerCommand,
 * which checks the host, connects, sends and turns the answer into an Outcome. Reads succeed with
 * a JSON array of numbers, writes without a value.
 */
#include "modbus/register_commands.h"

#include "modbus/modbus_link.h"

namespace ostrel {
namespace {

constexpr int kRegisterLimitMs = 5000;
constexpr char kTimeout[] = "Timeout Modbus TCP (5 s)";

enum class Request { ReadHolding, ReadInput, WriteHolding };

// The time limit starts when the link is built, so a connection that takes 3 s leaves 2 s for the
// request. The arguments are taken by value because they are read again after the first wait.
QCoro::Task<Outcome> registerCommand(Request kind, CommandArgs args) {
    auto address = modbusAddress(args.str("host"));
    if (auto* error = std::get_if<std::string>(&address))
        co_return Outcome::failure(*error);
    auto link = tcpLink(std::get<QHostAddress>(address), QDeadlineTimer(kRegisterLimitMs));

    auto connectError = co_await link->open();
    // Must come before the test of connectError, since open() returns nullopt for a time-out too.
    if (link->timedOut())
        co_return Outcome::failure(kTimeout);
    if (connectError)
        co_return Outcome::failure(*connectError);

    ModbusAnswer answer;
    const auto start = quint16(args.uint("start"));
    switch (kind) {
    case Request::ReadHolding:
        answer = co_await link->readHoldingRegisters(start, quint16(args.uint("count")));
        break;
    case Request::ReadInput:
        answer = co_await link->readInputRegisters(start, quint16(args.uint("count")));
        break;
    case Request::WriteHolding:
        answer = co_await link->writeRegisters(start, args.u16Array("values"));
        break;
    }
    if (answer.kind == ModbusAnswer::Kind::TimedOut)
        co_return Outcome::failure(kTimeout);
    if (answer.kind != ModbusAnswer::Kind::Values)
        co_return Outcome::failure(modbusFailureText(answer));
    if (kind == Request::WriteHolding)
        co_return Outcome::success();
    Json values = Json::array();
    for (std::uint16_t v : answer.values)
        values.push_back(v);
    co_return Outcome::success(std::move(values));
}

} // namespace

// A timed-out answer carries no text, so callers have to handle that kind before coming here.
std::string modbusFailureText(const ModbusAnswer& answer) {
    if (answer.kind == ModbusAnswer::Kind::Exception) {
        return "Modbus exception: " + modbusExceptionText(answer.exceptionCode);
    }
    return answer.error;
}

void registerModbusRegisterCommands(CommandRegistry& registry) {
    registry.addAsync(deviceCommand("rtu_read_holding_regs"), [](CommandContext&, CommandArgs a) {
        return registerCommand(Request::ReadHolding, std::move(a));
    });
    registry.addAsync(deviceCommand("rtu_read_input_regs"), [](CommandContext&, CommandArgs a) {
        return registerCommand(Request::ReadInput, std::move(a));
    });
    registry.addAsync(deviceCommand("rtu_write_holding_regs"), [](CommandContext&, CommandArgs a) {
        return registerCommand(Request::WriteHolding, std::move(a));
    });
}

} // namespace ostrel
