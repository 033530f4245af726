/*
 * Keeps one optional entry per slave slot and lets simulated polls move it in and out of error.
 */
#include "model/slave_monitor.h"

#include "model/random.h"

namespace nodeq_sim {
namespace {

constexpr double kPollFailChance = 0.04;
constexpr double kRecoverChance = 0.35;

} // namespace

// Replaces the previous script's slaves. Records beyond the array are ignored, and slots keep the
// record's index.
void SlaveMonitor::load(const ScriptImage& image) {
    slaves_.fill(std::nullopt);
    for (std::size_t i = 0; i < image.slaves.size() && i < slaves_.size(); ++i) {
        const auto& record = image.slaves[i];
        if (record && record->iface != device::IFACE_NONE)
            slaves_[i] = Slave{record->iface, false};
    }
}

void SlaveMonitor::tick(Random& random, bool scriptRunning) {
    if (!scriptRunning)
        return;
    for (auto& slave : slaves_) {
        if (!slave)
            continue;
        // A failure persists until a recovery succeeds: about 1 / 0.35, or 2.9 rounds, on average.
        slave->error =
            slave->error ? !random.chance(kRecoverChance) : random.chance(kPollFailChance);
    }
}

Json SlaveMonitor::map() const {
    Json out = Json::array();
    for (const auto& slave : slaves_) {
        if (slave)
            out.push_back({{"iface", slave->iface}, {"error", slave->error}});
        else
            out.push_back(nullptr);
    }
    return out;
}

// The shift requires slot numbers below 32. Slaves 0 and 3 in error give 9.
std::uint32_t SlaveMonitor::errorMask() const {
    std::uint32_t mask = 0;
    for (std::size_t i = 0; i < slaves_.size(); ++i) {
        if (slaves_[i] && slaves_[i]->error)
            mask |= 1u << i;
    }
    return mask;
}

} // namespace nodeq_sim
