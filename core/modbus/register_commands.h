#pragma once

#include "bridge/command_registry.h"

namespace ostrel {

// rtu_read_holding_regs, rtu_read_input_regs, rtu_write_holding_regs: one Modbus TCP
// connection per command, 5 seconds for connection and request together.
void registerModbusRegisterCommands(CommandRegistry& registry);

// The text of a failed answer: "Modbus exception: {name}" or the client's own text.
std::string modbusFailureText(const struct ModbusAnswer& answer);

} // namespace ostrel
