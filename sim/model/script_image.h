#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace nodeq_sim {

using Json = nlohmann::json;

// The tables of an uploaded script, decoded from the base64 records of the "script"
// configuration module.
struct SlaveRecord {
    int iface = 0;
    int slaveId = 0;
    int period = 0;
};

struct NamedRecord {
    int address = 0;
    int varType = 0;
    int length = 0;
    std::string name;
};

struct ScriptImage {
    std::size_t programBytes = 0;
    // One entry per slave record, in order; a record that does not decode is nullopt.
    std::vector<std::optional<SlaveRecord>> slaves;
    std::vector<NamedRecord> named;

    // An image with a program (an empty one holds a single end instruction).
    bool hasProgram() const { return programBytes > 1; }

    static ScriptImage decode(const Json& scriptModule);
};

} // namespace nodeq_sim
