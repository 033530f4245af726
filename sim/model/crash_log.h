#pragma once

#include <QtGlobal>
#include <cstdint>
#include <nlohmann/json.hpp>

namespace nodeq_sim {

using Json = nlohmann::json;

// The record of restarts caused by system failures. The simulated device carries a few old
// ones, the same on every run; `boot_count` counts the boots of the running firmware.
class CrashLog {
public:
    static constexpr std::uint64_t kMaxRange = 100;

    // `now` dates the records (the newest a few days before it); `firmwareVersion` is the
    // version that was running when the newest ones happened.
    CrashLog(qint64 now, int firmwareVersion);

    Json status(int bootCount) const;
    Json range(std::uint64_t from, std::uint64_t count) const;
    std::size_t total() const { return records_.size(); }

private:
    Json records_ = Json::array();
};

} // namespace nodeq_sim
