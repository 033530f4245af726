#pragma once

#include "rpc/rpc_transport.h"

#include <QHostAddress>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nodeq_sim {

// The NodeQ GATT layout: service 0xABF0 with 0xABF1 (Modbus; notify) and 0xABF2 (JSON RPC;
// write, notify).
inline constexpr quint16 kNodeqService = 0xABF0;
inline constexpr quint16 kModbusCharacteristic = 0xABF1;
inline constexpr quint16 kRpcCharacteristic = 0xABF2;

// One advertised peripheral of the virtual radio.
struct BlePeripheral {
    std::string address; // "AA:BB:CC:DD:EE:FF", upper case
    std::string name;    // local name; empty when none is advertised
};

struct BleSettings {
    static constexpr std::uint64_t kDefaultAddress = 0x4E5153000001; // 4E:51:53:00:00:01
    static constexpr int kDefaultNotifyBytes = 244; // an ATT MTU of 247 less the 3-byte header
    static constexpr int kMaxCount = 64;

    QHostAddress address;
    quint16 port = 0;
    QString name = QStringLiteral("NodeQ-Sim");
    std::uint64_t firstAddress = kDefaultAddress;
    int count = 1;
    int notifyBytes = kDefaultNotifyBytes; // the largest notification an answer is cut into

    // The peripherals: consecutive addresses from firstAddress; the name as given for one,
    // "NAME-1", "NAME-2", ... for several.
    std::vector<BlePeripheral> peripherals(bool withNames = true) const;
};

// Ways the Bluetooth LE front end misbehaves on purpose. The answer faults apply to the
// requests that `method` selects (every method when empty), and of those to the first
// `count` only (all when negative).
struct BleFaults : FaultSelection {
    bool noRpcCharacteristic = false; // discovery shows 0xABF1 only (older firmware)
    bool noName = false;              // peripherals advertise no local name
    // Answer faults.
    int delayMs = 0;             // send the answer this much later
    bool shortFirst = false;     // the first notification carries 2 bytes of the length prefix
    bool zeroLength = false;     // the answer announces 0 bytes and carries none
    bool noise = false;          // a 0xABF1 notification before every piece of the answer
    bool closeMidAnswer = false; // half the answer, then the link is lost

    bool anyAnswerFault() const {
        return delayMs > 0 || shortFirst || zeroLength || noise || closeMidAnswer;
    }
    bool applyTo(const std::string& requestMethod) {
        return select(anyAnswerFault(), requestMethod);
    }
};

// "AA:BB:CC:DD:EE:FF" (either case) as 48 bits, and back (upper case).
std::optional<std::uint64_t> parseBleAddress(const QString& text);
std::string bleAddressText(std::uint64_t address);

// A characteristic or service UUID of the Bluetooth base UUID, written as four hex digits
// ("abf1") or in the full form ("0000abf1-0000-1000-8000-00805f9b34fb"), either case; nullopt
// for anything else.
std::optional<quint16> parseShortUuid(const std::string& text);
// The full lower-case form of a 16-bit UUID.
std::string fullUuidText(quint16 id);

} // namespace nodeq_sim
