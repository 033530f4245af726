#pragma once

#include "model/script_image.h"

#include <array>
#include <cstdint>
#include <device/device_constants.h>
#include <nlohmann/json.hpp>
#include <optional>

namespace nodeq_sim {

class Random;

using Json = nlohmann::json;

// The slaves the running script polls, taken from its slave records, each with the outcome
// of its last poll: now and then a poll fails and the slave reports an error until a later
// poll succeeds.
class SlaveMonitor {
public:
    void load(const ScriptImage& image);
    // One polling round; slaves are polled only while the script runs.
    void tick(Random& random, bool scriptRunning);

    // The slaves map: MAX_SLAVES elements, null or {iface, error}.
    Json map() const;
    // Bit i set: slave i failed its last poll.
    std::uint32_t errorMask() const;

private:
    struct Slave {
        int iface = 0;
        bool error = false;
    };
    std::array<std::optional<Slave>, device::MAX_SLAVES> slaves_;
};

} // namespace nodeq_sim
