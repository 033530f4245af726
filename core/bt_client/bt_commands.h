#pragma once

#include "bridge/command_registry.h"

#include <QByteArray>
#include <cstdint>
#include <string>
#include <vector>

namespace ostrel {

// list_bt_devices, bt_connect, bt_disconnect, bt_rpc: the device's JSON RPC over Bluetooth LE.
void registerBtCommands(CommandRegistry& registry);

// Six upper-case hex bytes separated by ":", most significant first: "0A:1B:2C:3D:4E:5F".
std::string formatBleAddress(std::uint64_t address);

// The writes carrying one request text: a 4-byte little-endian length, then the text, cut so
// that no write exceeds 512 bytes (508 text bytes in the first, 512 in each further one).
std::vector<QByteArray> bleRequestWrites(const QByteArray& text);

} // namespace ostrel
