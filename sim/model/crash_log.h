#pragma once

#include <QtGlobal>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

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

    // Other crash logs the pages must show: none at all, 45 records, or the usual few with
    // their firmware version as text ("v4.9.00-rc2") instead of a number. Throws
    // std::invalid_argument for another kind.
    static CrashLog preset(const std::string& kind, qint64 now, int firmwareVersion);

    Json status(int bootCount) const;
    Json range(std::uint64_t from, std::uint64_t count) const;
    std::size_t total() const { return records_.size(); }

    // The records as kept in the state file, and back (anything but an array of objects
    // leaves the log as it was).
    const Json& toJson() const { return records_; }
    void restore(const Json& stored);

private:
    Json records_ = Json::array();
};

} // namespace nodeq_sim
