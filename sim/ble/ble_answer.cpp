#include "ble/ble_answer.h"

#include <QtEndian>
#include <algorithm>

namespace nodeq_sim {
namespace {

// What the Modbus characteristic might carry meanwhile: a register read answer (unit 1,
// function 3, one register holding 5000, CRC).
const QByteArray kModbusNoise = QByteArray::fromHex("0103021388b512");

} // namespace

BleAnswerPlan planAnswer(const QByteArray& text, int pieceBytes, const BleFaults* faults) {
    const bool zeroLength = faults && faults->zeroLength;
    QByteArray framed(kLengthPrefixBytes, '\0');
    qToLittleEndian<quint32>(zeroLength ? 0u : quint32(text.size()), framed.data());
    if (!zeroLength)
        framed += text;

    BleAnswerPlan plan;
    qsizetype end = framed.size();
    if (faults) {
        plan.delayMs = faults->delayMs;
        plan.loseLink = faults->closeMidAnswer;
        if (plan.loseLink) {
            // The whole prefix and half the text, never all of it.
            end = std::min(kLengthPrefixBytes + (framed.size() - kLengthPrefixBytes) / 2,
                           framed.size() - 1);
        }
    }
    const bool noise = faults && faults->noise;
    qsizetype size = faults && faults->shortFirst ? 2 : pieceBytes;
    for (qsizetype at = 0; at < end; at += size, size = pieceBytes) {
        if (noise)
            plan.notifications.push_back({kModbusCharacteristic, kModbusNoise});
        plan.notifications.push_back(
            {kRpcCharacteristic, framed.mid(at, std::min(size, end - at))});
    }
    return plan;
}

} // namespace nodeq_sim
