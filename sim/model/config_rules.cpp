/*
 * Checks configuration values against fixed limits before they are stored. Small factory functions
 * each build a rule, a callable that returns an empty string for a value that fits and otherwise a
 * Spanish phrase saying what was expected. One table, built on first use, maps each configuration
 * key to the rules of its fields. The entry point looks up the key, runs the rule of each field it
 * knows and turns the first non-empty answer into an exception, so rules themselves report a
 * misfit by returning text.
 */
#include "model/config_rules.h"

#include "rpc/rpc_error.h"

#include <QString>
#include <QStringList>
#include <cmath>
#include <device/device_constants.h>
#include <functional>
#include <map>

namespace nodeq_sim {
namespace {

// Checks one value; returns what was expected when it does not fit, empty when it does.
using Rule = std::function<std::string(const Json&)>;

// Counts UTF-16 units rather than bytes, so "ñ" counts as 1 although it takes two bytes in UTF-8.
// A character outside the basic plane, such as an emoji, counts as 2.
std::size_t characters(const std::string& utf8) {
    return static_cast<std::size_t>(QString::fromStdString(utf8).size());
}

// Accepts a float with no fractional part, so 5.0 passes like 5 while 5.5 does not. The finite
// test is needed because the floor of infinity equals infinity and would pass the last comparison.
bool isWhole(const Json& v) {
    return v.is_number_integer() || v.is_number_unsigned() ||
           (v.is_number_float() && std::isfinite(v.get<double>()) &&
            std::floor(v.get<double>()) == v.get<double>());
}

// Takes true and false as well as 0 and 1 (also 1.0). The value is only checked, not converted, so
// a boolean can end up stored as a boolean.
Rule flag() {
    return [](const Json& v) -> std::string {
        if (v.is_boolean() || (isWhole(v) && (v.get<double>() == 0 || v.get<double>() == 1)))
            return {};
        return "se espera 0 o 1";
    };
}

// Both ends are included. The bounds are captured by value because the rule outlives this call: it
// stays in the table for the rest of the run.
Rule whole(double low, double high) {
    return [low, high](const Json& v) -> std::string {
        if (isWhole(v) && v.get<double>() >= low && v.get<double>() <= high)
            return {};
        return "se espera un número entero de " + std::to_string(static_cast<long long>(low)) +
               " a " + std::to_string(static_cast<long long>(high));
    };
}

// For codes with gaps between the allowed values, where a range would let wrong ones through. The
// refusal lists the allowed values in the order given.
Rule oneOf(std::vector<int> allowed) {
    return [allowed](const Json& v) -> std::string {
        if (isWhole(v)) {
            for (int a : allowed)
                if (v.get<double>() == a)
                    return {};
        }
        std::string list;
        for (int a : allowed)
            list += (list.empty() ? "" : ", ") + std::to_string(a);
        return "se espera uno de " + list;
    };
}

// Unlike whole, this lets fractions through: with bounds -12 and 14, a time zone of 5.5 fits. The
// message prints the bounds cut to integers, so they should be whole numbers.
Rule number(double low, double high) {
    return [low, high](const Json& v) -> std::string {
        if (v.is_number() && std::isfinite(v.get<double>()) && v.get<double>() >= low &&
            v.get<double>() <= high)
            return {};
        return "se espera un número de " + std::to_string(static_cast<long long>(low)) + " a " +
               std::to_string(static_cast<long long>(high));
    };
}

// The type test must come first, since get<std::string>() throws a JSON exception on anything that
// is not a string. An empty text fits.
Rule text(std::size_t maxCharacters) {
    return [maxCharacters](const Json& v) -> std::string {
        if (v.is_string() && characters(v.get<std::string>()) <= maxCharacters)
            return {};
        return "se espera un texto de hasta " + std::to_string(maxCharacters) + " caracteres";
    };
}

Rule anyText() {
    return [](const Json& v) -> std::string { return v.is_string() ? "" : "se espera un texto"; };
}

Rule ipv4() {
    return [](const Json& v) -> std::string {
        static const std::string expected = "se espera una dirección IPv4 (a.b.c.d)";
        if (!v.is_string())
            return expected;
        // The split keeps empty parts, so "10..0.1" still gives four parts and is refused below
        // because one of them is empty.
        const QStringList parts = QString::fromStdString(v.get<std::string>()).split('.');
        if (parts.size() != 4)
            return expected;
        for (const QString& part : parts) {
            bool ok = false;
            const int octet = part.toInt(&ok);
            // toInt alone is too lenient: it also reads a sign, so "+5" is caught by the leading
            // digit test. That test comes last because front() must not be called on an empty
            // part. The length limit refuses "0001" but lets "001" through, and "256" falls to the
            // range test.
            if (!ok || part.isEmpty() || part.size() > 3 || octet < 0 || octet > 255 ||
                !part.front().isDigit())
                return expected;
        }
        return {};
    };
}

// Applies three limits: the number of texts, the length of each one, and the room they take
// together. An empty list fits.
Rule textList(std::size_t maxItems, std::size_t maxCharacters, std::size_t maxStorage) {
    return [=](const Json& v) -> std::string {
        const std::string expected = "se espera una lista de hasta " + std::to_string(maxItems) +
                                     " textos de hasta " + std::to_string(maxCharacters) +
                                     " caracteres";
        if (!v.is_array() || v.size() > maxItems)
            return expected;
        std::size_t storage = 0;
        for (const Json& item : v) {
            if (!item.is_string() || characters(item.get<std::string>()) > maxCharacters)
                return expected;
            // Each text costs its length plus one, so texts of 3 and 5 characters take 4 + 6 = 10,
            // and even an empty text takes 1.
            storage += characters(item.get<std::string>()) + 1;
        }
        // Tested after the loop so that the message can give the full total needed beside the room
        // available.
        if (storage > maxStorage)
            return "los textos no caben en la memoria del equipo (" + std::to_string(storage) +
                   " de " + std::to_string(maxStorage) + ")";
        return {};
    };
}

using Rules = std::map<std::string, Rule, std::less<>>;

// The outer names are configuration keys (wifi_ap, bluetooth), not module names (wifi, bt). A
// field left out of its key's rules is accepted with any value, so a new field needs an entry here
// to be checked. The static local is filled once, on the first call.
const std::map<std::string, Rules, std::less<>>& allRules() {
    static const std::map<std::string, Rules, std::less<>> rules = [] {
        std::map<std::string, Rules, std::less<>> r;
        r["wifi_ap"] = {{"enabled", flag()},
                        {"ssid", text(32)},
                        {"password", text(32)},
                        {"hide_ssid", flag()}};
        r["wifi_sta"] = {{"enabled", flag()},       {"ethernet", flag()},  {"ssid", text(32)},
                         {"password", text(32)},    {"use_static_ip", flag()}, {"ip", ipv4()},
                         {"subnet", ipv4()},        {"gateway", ipv4()}};
        r["lora"] = {{"on_at_startup", flag()},
                     {"band", whole(device::LORA_BAND_EU433, device::LORA_BAND_KR920)},
                     {"class", whole(0, 1)},
                     {"activation", whole(0, 1)},
                     {"appeui", text(32)},
                     {"appkey", text(64)},
                     {"devaddr", text(16)},
                     {"nwkskey", text(64)},
                     {"appskey", text(64)},
                     {"mask", whole(0, 255)},
                     {"datarate", whole(0, 4)},
                     {"adr", flag()},
                     {"txpower", whole(0, 30)},
                     {"confirm", flag()}};
        // The largest lte_bands value, (1 << 23) - 1 = 8388607, has the low 23 bits set, so any
        // combination of those bits is accepted.
        r["modem"] = {{"use_data", flag()},
                      {"use_sms", flag()},
                      {"use_gps", flag()},
                      {"on_at_startup", flag()},
                      {"network", whole(device::MODEM_NETWORK_GSM, device::MODEM_NETWORK_LTE)},
                      {"pin", whole(0, 99999999)},
                      {"apn", text(64)},
                      {"user", text(32)},
                      {"password", text(32)},
                      {"lte_bands", whole(0, (1 << 23) - 1)},
                      {"accept_connections", flag()}};
        r["mqtt"] = {{"iface", whole(device::IFACE_NONE, device::IFACE_MODEM)},
                     {"format", whole(device::MQTT_FORMAT_JSON, device::MQTT_FORMAT_PREDIX)},
                     {"uri", text(128)},
                     {"client_id", text(64)},
                     {"user", text(64)},
                     {"password", text(64)},
                     {"telemetry_topic", text(128)},
                     {"attribute_topic", text(128)},
                     {"rpc_topic", text(128)},
                     {"watchdog", whole(0, 65535)},
                     {"certificate", anyText()}};
        r["ntp"] = {{"iface", oneOf({device::IFACE_NONE, device::IFACE_WIFI, device::IFACE_MODEM,
                                     device::IFACE_MQTT})},
                    {"server", text(64)},
                    {"timezone", number(-12, 14)}};
        r["serial"] = {{"baud_rate_0", whole(device::BAUD_RATE_2400, device::BAUD_RATE_115200)},
                       {"baud_rate_1", whole(device::BAUD_RATE_2400, device::BAUD_RATE_115200)},
                       {"parity_0", whole(device::PARITY_NONE, device::PARITY_ODD)},
                       {"parity_1", whole(device::PARITY_NONE, device::PARITY_ODD)}};
        r["modbus"] = {{"slave_id", whole(1, 247)},
                       {"tcp_port", whole(1, 65535)},
                       {"gateway", whole(device::MODBUS_GATEWAY_NONE,
                                         device::MODBUS_GATEWAY_RS485_EXT1)}};
        // The phones and messages rules differ in all three limits. The upper bound of incoming
        // leaves one bit for each possible phone.
        r["sms"] = {{"phones", textList(device::MAX_SMS_PHONES, 20, 1000)},
                    {"messages", textList(1000, 120, 2 * device::SIZE_SMS_MESSAGES)},
                    {"incoming", whole(0, (1 << device::MAX_SMS_PHONES) - 1)}};
        r["bluetooth"] = {{"enabled", flag()}, {"name", text(32)}, {"pin", whole(0, 999999)}};
        // Built as a separate variable because the loop adds one debounce field per digital input.
        // The names must match those the configuration defaults generate, or the fields would go
        // unchecked.
        Rules io = {{"analog_inputs_type", whole(0, (1 << device::ANALOG_INPUT_COUNT) - 1)},
                    {"green_led", whole(device::LED_CONFIG_OFF, device::LED_CONFIG_LORA)},
                    {"red_led", whole(device::LED_CONFIG_OFF, device::LED_CONFIG_LORA)}};
        for (int i = 0; i < device::DIGITAL_INPUT_COUNT; ++i)
            io["debounce_input_" + std::to_string(i)] = whole(0, 65535);
        r["io"] = io;
        // Only run is checked here; the other script fields, such as asm and code, pass as they
        // come.
        r["script"] = {{"run", flag()}};
        r["info"] = {{"title", text(16)}, {"version", text(16)}};
        return r;
    }();
    return rules;
}

} // namespace

// Changes nothing and stops at the first misfit. Fields are visited in alphabetical order, the
// order in which nlohmann::json keeps object members, so that decides which of several bad fields
// is named. For example, ntp with timezone 15 fails number(-12, 14) and throws "Valor inválido en
// ntp.timezone: se espera un número de -12 a 14".
void checkConfigFields(const std::string& key, const Json& fields) {
    const auto rules = allRules().find(key);
    if (rules == allRules().end())
        return;
    for (const auto& [field, value] : fields.items()) {
        const auto rule = rules->second.find(field);
        if (rule == rules->second.end())
            continue;
        const std::string expected = rule->second(value);
        if (!expected.empty())
            throw RpcError("Valor inválido en " + key + "." + field + ": " + expected);
    }
}

} // namespace nodeq_sim
