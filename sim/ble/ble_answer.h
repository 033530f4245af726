#pragma once

#include "ble/ble_settings.h"

#include <QByteArray>
#include <vector>

namespace nodeq_sim {

// One notification the device sends.
struct BleNotification {
    quint16 characteristic = kRpcCharacteristic;
    QByteArray data;
};

// How the answer to one request leaves the device.
struct BleAnswerPlan {
    int delayMs = 0;
    std::vector<BleNotification> notifications;
    bool loseLink = false; // after the notifications the link is lost
};

inline constexpr int kLengthPrefixBytes = 4;

// The answer `text` as the device sends it on 0xABF2: a 4-byte little-endian length, then the
// text, cut into notifications of at most `pieceBytes`. With `faults` (null: none) it is
// misshaped as they say.
BleAnswerPlan planAnswer(const QByteArray& text, int pieceBytes, const BleFaults* faults);

} // namespace nodeq_sim
