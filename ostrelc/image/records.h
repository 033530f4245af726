#pragma once

// Byte layouts of the script image's table records (little-endian fields).

#include "ostrelc/compiler/compile.h"

#include <cstdint>
#include <vector>

namespace ostrelc {

// 12 bytes: iface, slaveId, period, encoding, ip[6], port (16-bit).
std::vector<std::uint8_t> slaveRecord(const SlaveEntry& slave);
// 8 bytes: slaveIndex, block, offset (16-bit), length, varType, address (16-bit).
std::vector<std::uint8_t> queryRecord(const QueryEntry& query);
// 24 bytes: address (16-bit), varType, length, rows, columns, name (17 bytes,
// zero-padded), 0.
std::vector<std::uint8_t> namedRecord(const NamedEntry& named);
// 26 bytes: address (16-bit), varType, length, defaultValue (32-bit), name (17
// bytes, zero-padded), 0.
std::vector<std::uint8_t> calendarRecord(const CalendarEntry& calendar);

} // namespace ostrelc
