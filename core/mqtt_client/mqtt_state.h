#pragma once

namespace ostrel {

// The broker connection, when there is one. Empty at start-up.
struct MqttState {};

} // namespace ostrel
