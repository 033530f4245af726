#include "ble/ble_settings.h"

#include <cctype>
#include <cstdio>

namespace nodeq_sim {
namespace {

constexpr std::uint64_t kAddressMask = 0xFFFFFFFFFFFF;
constexpr char kBaseUuidTail[] = "-0000-1000-8000-00805f9b34fb";

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The value of `count` hex digits of `text` from `at`; nullopt when one is not a digit.
std::optional<std::uint32_t> hexValue(const std::string& text, std::size_t at, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        const int d = hexDigit(text[i]);
        if (d < 0)
            return std::nullopt;
        value = value * 16 + std::uint32_t(d);
    }
    return value;
}

} // namespace

std::vector<BlePeripheral> BleSettings::peripherals(bool withNames) const {
    std::vector<BlePeripheral> list;
    for (int i = 0; i < count; ++i) {
        BlePeripheral p;
        p.address = bleAddressText((firstAddress + std::uint64_t(i)) & kAddressMask);
        if (withNames) {
            p.name = (count == 1 ? name : name + '-' + QString::number(i + 1)).toStdString();
        }
        list.push_back(std::move(p));
    }
    return list;
}

bool BleFaults::applyTo(const std::string& requestMethod) {
    if (!anyAnswerFault())
        return false;
    if (!method.isEmpty() && method.toStdString() != requestMethod)
        return false;
    if (count >= 0 && applied_ >= count)
        return false;
    ++applied_;
    return true;
}

std::optional<std::uint64_t> parseBleAddress(const QString& text) {
    const std::string s = text.toStdString();
    if (s.size() != 17)
        return std::nullopt;
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < 6; ++i) {
        const auto byte = hexValue(s, i * 3, 2);
        if (!byte || (i < 5 && s[i * 3 + 2] != ':'))
            return std::nullopt;
        bits = (bits << 8) | *byte;
    }
    return bits;
}

std::string bleAddressText(std::uint64_t address) {
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X",
                  unsigned(address >> 40) & 0xFF, unsigned(address >> 32) & 0xFF,
                  unsigned(address >> 24) & 0xFF, unsigned(address >> 16) & 0xFF,
                  unsigned(address >> 8) & 0xFF, unsigned(address) & 0xFF);
    return text;
}

std::optional<quint16> parseShortUuid(const std::string& text) {
    if (text.size() == 4) {
        const auto value = hexValue(text, 0, 4);
        return value ? std::optional<quint16>(quint16(*value)) : std::nullopt;
    }
    if (text.size() != 36 || hexValue(text, 0, 4) != 0u)
        return std::nullopt;
    std::string tail = text.substr(8);
    for (char& c : tail)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (tail != kBaseUuidTail)
        return std::nullopt;
    const auto value = hexValue(text, 4, 4);
    return value ? std::optional<quint16>(quint16(*value)) : std::nullopt;
}

std::string fullUuidText(quint16 id) {
    char text[9];
    std::snprintf(text, sizeof text, "0000%04x", unsigned(id));
    return text + std::string(kBaseUuidTail);
}

} // namespace nodeq_sim
