/*
 * Holds the device settings as one JSON object and serves them by module name, by key or by single
 * field. A new store starts from the factory defaults; a write is checked in full before it is
 * merged in, while a restore starts again from the defaults and replaces whole keys. Module names
 * and configuration keys are two different sets, and the static functions translate between them.
 * The field readers all go through one lookup that gives an empty object when a key is absent, so
 * they need no error handling.
 */
#include "model/config_store.h"

#include "model/config_rules.h"
#include "rpc/rpc_error.h"

#include <algorithm>
#include <device/device_constants.h>

namespace nodeq_sim {
namespace {

// Factory settings of a new device.
constexpr const char* kDefaultNtpServer = "pool.ntp.org";
constexpr int kDefaultBluetoothPin = 1234;
constexpr int kDefaultDebounceMs = 50;
constexpr int kDefaultMqttWatchdogMin = 60;

// Lives as long as the program because section() returns a reference and needs something to refer
// to when a key is missing.
const Json kEmptyObject = Json::object();

} // namespace

// Parentheses rather than braces: with braces, some compilers would wrap the JSON object in a
// one-element array.
ConfigStore::ConfigStore() : config_(defaults()) {}

// Every configuration key is present here with an object as its value. Empty lists are spelled
// Json::array() because bare braces would not give an array.
Json ConfigStore::defaults() {
    Json io = {{"analog_inputs_type", 0}, {"green_led", 0}, {"red_led", 0}};
    for (int i = 0; i < device::DIGITAL_INPUT_COUNT; ++i)
        io["debounce_input_" + std::to_string(i)] = kDefaultDebounceMs;
    return {
        {"wifi_ap", {{"enabled", 0}, {"ssid", ""}, {"password", ""}, {"hide_ssid", 0}}},
        {"wifi_sta",
         {{"enabled", 0},
          {"ethernet", 0},
          {"ssid", ""},
          {"password", ""},
          {"use_static_ip", 0},
          {"ip", "0.0.0.0"},
          {"subnet", "255.255.255.0"},
          {"gateway", "0.0.0.0"}}},
        {"lora",
         {{"on_at_startup", 0},
          {"band", 0},
          {"class", 0},
          {"activation", 0},
          {"appeui", ""},
          {"appkey", ""},
          {"devaddr", ""},
          {"nwkskey", ""},
          {"appskey", ""},
          {"mask", 0},
          {"datarate", 0},
          {"adr", 0},
          {"txpower", 0},
          {"confirm", 0}}},
        {"modem",
         {{"use_data", 0},
          {"use_sms", 0},
          {"use_gps", 0},
          {"on_at_startup", 0},
          {"network", 0},
          {"pin", 0},
          {"apn", ""},
          {"user", ""},
          {"password", ""},
          {"lte_bands", 0},
          {"accept_connections", 0}}},
        {"mqtt",
         {{"iface", 0},
          {"format", 0},
          {"uri", ""},
          {"client_id", ""},
          {"user", ""},
          {"password", ""},
          {"telemetry_topic", ""},
          {"attribute_topic", ""},
          {"rpc_topic", ""},
          {"watchdog", kDefaultMqttWatchdogMin},
          {"certificate", ""}}},
        {"ntp", {{"iface", 0}, {"server", kDefaultNtpServer}, {"timezone", 0}}},
        {"serial",
         {{"baud_rate_0", device::BAUD_RATE_9600},
          {"baud_rate_1", device::BAUD_RATE_9600},
          {"parity_0", 0},
          {"parity_1", 0}}},
        {"modbus", {{"slave_id", 1}, {"tcp_port", 502}, {"gateway", 0}}},
        {"sms", {{"phones", Json::array()}, {"messages", Json::array()}, {"incoming", 0}}},
        {"bluetooth", {{"enabled", 0}, {"name", "NodeQ"}, {"pin", kDefaultBluetoothPin}}},
        {"io", io},
        {"script",
         {{"run", 0},
          {"asm", ""},
          {"code", ""},
          {"slaves", Json::array()},
          {"queries", Json::array()},
          {"named", Json::array()},
          {"calendar", Json::array()},
          {"local_calendar", Json::array()},
          {"enable_calendar", 0}}},
        {"info", {{"title", ""}, {"version", ""}}},
    };
}

// The names a write wrapper may use and the ones restore() keeps. A new key must be added here and
// in defaults().
const std::vector<std::string>& ConfigStore::keys() {
    static const std::vector<std::string> k = {
        "wifi_ap", "wifi_sta", "lora",      "modem", "mqtt",   "ntp", "serial",
        "modbus",  "sms",      "bluetooth", "io",    "script", "info"};
    return k;
}

// Differs from the keys in three places: wifi covers both wifi_ap and wifi_sta, bt stands for
// bluetooth, and mqtt_cert is a single field of mqtt.
bool ConfigStore::isModule(std::string_view module) {
    static const std::vector<std::string_view> modules = {
        "wifi",   "lora", "modem", "mqtt", "mqtt_cert", "ntp", "serial",
        "modbus", "sms",  "bt",    "io",   "script",    "info"};
    return std::ranges::find(modules, module) != modules.end();
}

std::vector<std::string> ConfigStore::writableKeys(std::string_view module) {
    // A whole configuration is written in one call through module "wifi", so that module takes
    // every key; its own two come first.
    if (module == "wifi")
        return keys();
    if (module == "bt")
        return {"bluetooth"};
    // An unknown module gets the same empty list as the read-only one, so callers that must tell
    // them apart need isModule(). Every module name left after this test is also its own key.
    if (module == "mqtt_cert" || !isModule(module))
        return {};
    return {std::string(module)};
}

Json ConfigStore::readModule(std::string_view module) const {
    if (!isModule(module))
        throw RpcError("Módulo de configuración desconocido: " + std::string(module));
    if (module == "wifi")
        return {{"wifi_ap", section("wifi_ap")}, {"wifi_sta", section("wifi_sta")}};
    if (module == "bt")
        return section("bluetooth");
    if (module == "mqtt_cert")
        return {{"certificate", text("mqtt", "certificate")}};
    if (module == "mqtt") {
        // A copy, so erasing the certificate leaves the stored one in place.
        Json mqtt = section("mqtt");
        mqtt.erase("certificate"); // read apart, through mqtt_cert
        return mqtt;
    }
    return section(module);
}

// Works in two passes: the first only checks, the second only stores. Merging inside the first
// loop would leave earlier keys changed when a later one is refused. The keys returned come in
// alphabetical order, as the JSON object holds them.
std::vector<std::string> ConfigStore::write(const Json& wrapper) {
    if (!wrapper.is_object() || wrapper.empty())
        throw RpcError("Configuración inválida: se esperaba un objeto con al menos un módulo");
    for (const auto& [key, value] : wrapper.items()) {
        if (std::ranges::find(keys(), key) == keys().end())
            throw RpcError("Clave de configuración desconocida: " + key);
        if (!value.is_object())
            throw RpcError("Configuración inválida: " + key + " debe ser un objeto");
        // Must follow the object test, because it walks the value as a set of named fields.
        checkConfigFields(key, value);
    }
    std::vector<std::string> written;
    for (const auto& [key, value] : wrapper.items()) {
        // The merge is one level deep: a list such as sms.phones is replaced whole, not joined to
        // the old one. An empty object changes nothing, yet its key is still reported as written.
        for (const auto& [field, v] : value.items())
            config_[key][field] = v;
        written.push_back(key);
    }
    return written;
}

// Anything but an object leaves the plain defaults. Unknown keys and values that are not objects
// are skipped without an error. A stored key replaces its default object whole, so fields absent
// from it are not filled in from the defaults.
void ConfigStore::restore(const Json& stored) {
    config_ = defaults();
    if (!stored.is_object())
        return;
    for (const auto& [key, value] : stored.items()) {
        if (value.is_object() && std::ranges::find(keys(), key) != keys().end())
            config_[key] = value;
    }
}

// Uses find rather than operator[], so a read never adds a key. The reference points into the live
// configuration, so copy it before a write or restore if the old values are still needed.
const Json& ConfigStore::section(std::string_view key) const {
    const auto it = config_.find(key);
    return it != config_.end() && it->is_object() ? *it : kEmptyObject;
}

double ConfigStore::number(std::string_view key, std::string_view field, double fallback) const {
    const Json& s = section(key);
    const auto it = s.find(field);
    if (it == s.end())
        return fallback;
    if (it->is_number())
        return it->get<double>();
    // Flags may be stored as true or false, since the write rules accept both forms, so they are
    // read here as 1 and 0. Other types, such as a string, give the fallback.
    if (it->is_boolean())
        return it->get<bool>() ? 1 : 0;
    return fallback;
}

// A missing field and one that is not a string both read as empty, so the caller cannot tell them
// from a text that was really left empty.
std::string ConfigStore::text(std::string_view key, std::string_view field) const {
    const Json& s = section(key);
    const auto it = s.find(field);
    return it != s.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace nodeq_sim
