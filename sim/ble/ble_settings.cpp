/*
 * Builds the list of peripherals that a virtual radio advertises and converts addresses and 16-bit
 * UUIDs between text and number. Both parsers check the form of the text before they convert it
 * and return nullopt when it does not fit.
 */
#include "ble/ble_settings.h"

#include <QRegularExpression>
#include <QUuid>

namespace nodeq_sim {
namespace {

constexpr std::uint64_t kAddressMask = 0xFFFFFFFFFFFF;

// The Bluetooth base UUID with `id` in place of its first 16 bits.
QUuid baseUuid(quint16 id) {
    return QUuid(id, 0x0000, 0x1000, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB);
}

} // namespace

std::vector<BlePeripheral> BleSettings::peripherals(bool withNames) const {
    std::vector<BlePeripheral> list;
    for (int i = 0; i < count; ++i) {
        BlePeripheral p;
        // The sum wraps at 48 bits: after FF:FF:FF:FF:FF:FF comes 00:00:00:00:00:00.
        p.address = bleAddressText((firstAddress + std::uint64_t(i)) & kAddressMask);
        if (withNames) {
            p.name = (count == 1 ? name : name + '-' + QString::number(i + 1)).toStdString();
        }
        list.push_back(std::move(p));
    }
    return list;
}

std::optional<std::uint64_t> parseBleAddress(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2}){5}$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    return QString(text).remove(u':').toULongLong(nullptr, 16);
}

std::string bleAddressText(std::uint64_t address) {
    QByteArray bytes;
    // The highest byte goes first, so 0x4E5153000001 starts with 4E.
    for (int shift = 40; shift >= 0; shift -= 8)
        bytes.append(char((address >> shift) & 0xFF));
    return bytes.toHex(':').toUpper().toStdString();
}

std::optional<quint16> parseShortUuid(const std::string& text) {
    const QString s = QString::fromStdString(text);
    static const QRegularExpression shortForm(QStringLiteral("^[0-9A-Fa-f]{4}$"));
    if (shortForm.match(s).hasMatch())
        return quint16(s.toUInt(nullptr, 16));
    const QUuid uuid = QUuid::fromString(s);
    // The length test refuses the form in braces, which QUuid also reads. The comparison refuses
    // UUIDs that share only the first field with the Bluetooth base.
    if (s.size() != 36 || uuid.isNull() || uuid.data1 > 0xFFFF ||
        uuid != baseUuid(quint16(uuid.data1)))
        return std::nullopt;
    return quint16(uuid.data1);
}

std::string fullUuidText(quint16 id) {
    return baseUuid(id).toString(QUuid::WithoutBraces).toStdString();
}

} // namespace nodeq_sim
