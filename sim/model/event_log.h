#pragma once

#include <QtGlobal>
#include <cstdint>
#include <deque>
#include <device/device_constants.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace nodeq_sim {

using Json = nlohmann::json;

// One logged value: the variable, its type byte, the raw 32-bit value, when, and whether it
// still waits to be delivered to the server.
struct LogEntry {
    std::string name;
    int varType = 0;
    std::uint32_t parameter = 0;
    qint64 unixTime = 0;
    bool pending = false;
};

// The log of variable changes: at most SIZE_REPORT_LOG entries, the oldest dropped first;
// index 0 is the oldest entry kept.
class EventLog {
public:
    static constexpr std::size_t kCapacity = device::SIZE_REPORT_LOG;

    // A larger capacity stands in, for tests, for a device that keeps a longer log.
    explicit EventLog(std::size_t capacity = kCapacity) : capacity_(capacity) {}
    void setCapacity(std::size_t capacity);
    std::size_t capacity() const { return capacity_; }

    static constexpr std::uint64_t kMaxRange = 100; // entries per range answer
    static constexpr std::size_t kMaxNameLength = 17;

    void append(LogEntry entry);
    void clear() { entries_.clear(); }

    std::size_t total() const { return entries_.size(); }
    std::size_t pending() const;
    Json status() const;

    // {entries: [...]} for entries from..from+count-1 (count capped at kMaxRange; a range
    // past the end gives what exists). Times are shown in the device's time zone. An entry
    // carries only index, name, value, time, var_type and unix_time: whether it still waits
    // for delivery shows only in the counts of status().
    Json range(std::uint64_t from, std::uint64_t count, double timezoneHours) const;

    // Marks the newest `count` entries as pending again.
    void markPending(std::uint64_t count);
    // Delivers up to `max` pending entries, oldest first; returns how many.
    std::size_t deliver(std::size_t max);

    // Reads the `entries` of an import. Throws RpcError naming the first bad record; nothing
    // is imported then.
    static std::vector<LogEntry> parseImport(const Json& entries);
    void import(bool reset, std::vector<LogEntry> entries);

    Json toJson() const;
    void restore(const Json& stored);

private:
    void dropOverCapacity();

    std::size_t capacity_;
    std::deque<LogEntry> entries_;
};

} // namespace nodeq_sim
