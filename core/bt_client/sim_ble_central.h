#pragma once

#include "bt_client/ble_central.h"

#include <QString>

namespace ostrel {

// The virtual radio: a Bluetooth LE central whose adapter and peripherals live in the NodeQ
// simulator, reached over TCP with JSON lines (the protocol is described in
// core/bt_client/README.md).

// "HOST:PORT" (an IPv6 host in brackets: "[::1]:7000"). False when it is not of that form.
bool parseBleSimTarget(const QString& text, QString* host, quint16* port);

// Managers talking to the simulator at host:port.
BleCentralFactory simBleCentralFactory(const QString& host, quint16 port);

// A manager whose every use fails with `error` (a malformed simulator address).
BleCentralFactory failingBleCentralFactory(std::string error);

// The address as the simulator writes it ("aa:bb:cc:dd:ee:ff", either case), as 48 bits.
std::optional<std::uint64_t> parseBleAddress(const std::string& text);

// A characteristic or service identifier as the simulator writes it: four hex digits of the
// Bluetooth base UUID, or the full 36-character form. Null when malformed.
QBluetoothUuid parseBleUuid(const std::string& text);

// The full lower-case 36-character form.
std::string bleUuidText(const QBluetoothUuid& uuid);

} // namespace ostrel
