#pragma once

namespace ostrel {

// The open serial Modbus RTU connection, when there is one. Empty at start-up.
struct SerialState {};

} // namespace ostrel
