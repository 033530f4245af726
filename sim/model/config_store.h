#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace nodeq_sim {

using Json = nlohmann::json;

// The device's settings: one JSON object per configuration key (wifi_ap, wifi_sta, lora,
// modem, mqtt, ntp, serial, modbus, sms, bluetooth, io, script, info), read and written by
// module name.
class ConfigStore {
public:
    ConfigStore();

    // The settings of a factory-fresh device.
    static Json defaults();
    static const std::vector<std::string>& keys();
    static bool isModule(std::string_view module);
    // The configuration keys a write of `module` may carry; empty for a read-only module.
    static std::vector<std::string> writableKeys(std::string_view module);

    // What a read of `module` answers. Throws RpcError for an unknown module.
    Json readModule(std::string_view module) const;

    // Applies a write wrapper {key: object, ...}. Every key must be a configuration key, every
    // value an object and every field one the device accepts (config_rules), or nothing is
    // written (RpcError). Each key is merged field by field: the fields written replace
    // theirs, the others stay (so `mqtt` keeps its certificate when the write has none).
    // Returns the keys written.
    std::vector<std::string> write(const Json& wrapper);

    // The whole configuration, and its restoration from storage (laid over the defaults).
    const Json& all() const { return config_; }
    void restore(const Json& stored);

    // Field access for the rest of the model; a missing field reads as `fallback`.
    const Json& section(std::string_view key) const;
    double number(std::string_view key, std::string_view field, double fallback = 0) const;
    std::string text(std::string_view key, std::string_view field) const;
    bool flag(std::string_view key, std::string_view field) const {
        return number(key, field) != 0;
    }

    void setScriptRun(bool run) { config_["script"]["run"] = run ? 1 : 0; }

private:
    Json config_;
};

} // namespace nodeq_sim
