#pragma once

#include "bridge/command_registry.h"

namespace ostrel {

// mqtt_connect, mqtt_rpc, mqtt_disconnect: the device's JSON RPC through an MQTT broker.
void registerMqttCommands(CommandRegistry& registry);

// The broker host as typed, cleaned: blanks trimmed, leading "mqtts://" then "mqtt://"
// prefixes and trailing "/" removed. `tls` tells whether it was typed with "mqtts://".
std::string cleanBrokerHost(std::string host, bool* tls);

} // namespace ostrel
