#pragma once

#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <string>
#include <variant>

namespace ostrel {

// The address of this computer that faces `host`: the route the system would use for a
// datagram to "{host}:80" (nothing is sent). On failure: "No se puede alcanzar {host}: …"
// or the system's text.
QCoro::Task<std::variant<QHostAddress, std::string>> localAddressFacing(std::string host);

} // namespace ostrel
