#pragma once

#include <memory>

namespace ostrel {

class ModbusLink;

// The open serial Modbus RTU connection, when there is one. Empty at start-up.
struct SerialState {
    std::unique_ptr<ModbusLink> link;
    int unit = 0;
    // Time limit of the connection probe; only tests change it.
    int probeLimitMs = 3000;

    SerialState();
    ~SerialState();
};

} // namespace ostrel
