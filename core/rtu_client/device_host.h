#pragma once

#include <optional>
#include <string>

namespace ostrel {

// The `host` argument of the device's HTTP commands, checked before it goes into a URL: a DNS
// name, a dotted IPv4 address or an IPv6 address in brackets, with an optional port 1–65535,
// surrounding white space trimmed. The trimmed host, or nothing when it is not one.
std::optional<std::string> checkedDeviceHost(const std::string& host);

// "Dirección de equipo inválida: {host}", the host as it was given.
std::string invalidDeviceHostText(const std::string& host);

} // namespace ostrel
