/*
 * Decides whether a text is a host with an optional port, so that a scheme, path or user name
 * cannot slip into a URL built from it. checkedDeviceHost trims the text and hands it to
 * isHostPort, which splits off the port and picks one test by the form of the rest: brackets mean
 * IPv6, digits and dots mean IPv4, anything else must be a DNS name. The helpers keep no state and
 * look nothing up.
 */
#include "rtu_client/device_host.h"

#include <QHostAddress>
#include <QString>
#include <algorithm>
#include <string_view>

namespace ostrel {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isAllDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isDigit);
}

// The length test comes before stoi, so the number cannot overflow. Refusing a leading zero also
// rules out port 0: "8080" passes, "080" and "65536" do not.
bool isPort(std::string_view text) {
    if (!isAllDigits(text) || text.size() > 5 || text.front() == '0')
        return false;
    return std::stoi(std::string(text)) <= 65535;
}

bool isDottedIpv4(std::string_view text) {
    int parts = 0;
    while (true) {
        const size_t dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        // The tests run in this order so that stoi sees one to three digits. A leading zero is
        // refused because some parsers read "010" as octal 8.
        if (!isAllDigits(part) || part.size() > 3 || (part.size() > 1 && part.front() == '0') ||
            std::stoi(std::string(part)) > 255) {
            return false;
        }
        ++parts;
        if (dot == std::string_view::npos)
            break;
        text.remove_prefix(dot + 1);
    }
    // Short forms such as "10.1" end here with too few parts.
    return parts == 4;
}

bool isLabel(std::string_view label) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
        return false;
    return std::all_of(label.begin(), label.end(), [](char c) {
        return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// The 253 limit applies without the final dot. An empty label fails, so "a..b" is refused while
// "a.b." passes.
bool isDnsName(std::string_view name) {
    if (!name.empty() && name.back() == '.')
        name.remove_suffix(1); // a fully qualified name
    if (name.empty() || name.size() > 253)
        return false;
    while (true) {
        const size_t dot = name.find('.');
        if (!isLabel(name.substr(0, dot)))
            return false;
        if (dot == std::string_view::npos)
            return true;
        name.remove_prefix(dot + 1);
    }
}

bool isIpv6(std::string_view text) {
    // Zone identifiers ("%eth0") would need escaping in a URL: not taken.
    if (text.empty() || text.find('%') != std::string_view::npos)
        return false;
    const QHostAddress address(QString::fromLatin1(text.data(), qsizetype(text.size())));
    return address.protocol() == QAbstractSocket::IPv6Protocol;
}

bool isHostPort(std::string_view text) {
    std::string_view host = text;
    if (text.starts_with('[')) {
        const size_t close = text.find(']');
        if (close == std::string_view::npos)
            return false;
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty() && !(rest.front() == ':' && isPort(rest.substr(1))))
            return false;
        return isIpv6(text.substr(1, close - 1));
    }
    // The first colon must start the port, so an IPv6 address without brackets fails: "fe80::1"
    // leaves ":1", which is no port.
    const size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
        if (!isPort(text.substr(colon + 1)))
            return false;
        host = text.substr(0, colon);
    }
    // All digits and dots: an IPv4 address, written out in full.
    const bool numeric =
        std::all_of(host.begin(), host.end(), [](char c) { return isDigit(c) || c == '.'; });
    // An empty host, as in ":80", counts as numeric and fails as IPv4. A bare "1234" fails there
    // too, instead of passing as a DNS label.
    return numeric ? isDottedIpv4(host) : isDnsName(host);
}

} // namespace

std::optional<std::string> checkedDeviceHost(const std::string& host) {
    constexpr std::string_view blanks = " \t\r\n\f\v";
    const size_t first = host.find_first_not_of(blanks);
    if (first == std::string::npos)
        return std::nullopt;
    const size_t last = host.find_last_not_of(blanks);
    std::string trimmed = host.substr(first, last - first + 1);
    if (!isHostPort(trimmed))
        return std::nullopt;
    return trimmed;
}

std::string invalidDeviceHostText(const std::string& host) {
    return "Dirección de equipo inválida: " + host;
}

} // namespace ostrel
