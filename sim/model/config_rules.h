#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace nodeq_sim {

using Json = nlohmann::json;

// What the device accepts in a configuration write: each known field's type and range.
// Throws RpcError naming the first field of `fields` (the members written to configuration
// key `key`) that the device refuses, e.g. "Valor inválido en io.green_led: se espera un
// número entero de 0 a 6". Fields the device does not know are taken as they come.
void checkConfigFields(const std::string& key, const Json& fields);

} // namespace nodeq_sim
