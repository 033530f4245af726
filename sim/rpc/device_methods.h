#pragma once

#include "rpc/method_table.h"

namespace nodeq_sim {

class DeviceModel;

// Fills `table` with the device's RPC methods (getStatus, getConfig, setConfig, ...), each
// reading its params as the RPC transports send them and answering from `model`.
void registerDeviceMethods(MethodTable& table, DeviceModel& model);

// The text a refused login answers in its `error` member.
inline constexpr const char* kWrongPasswordText = "Contraseña incorrecta";

} // namespace nodeq_sim
