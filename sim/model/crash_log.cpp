/*
 * Builds the list of crash records and serves it as JSON. The constructor fills one array with
 * four fixed records in sequence order; preset starts from that same log and then empties,
 * replaces or rewrites it. restore swaps in a saved array as a whole, while status and range only
 * read. Range addresses records by position from 0, not by their sequence member, so in the
 * built-in logs sequence 1 sits at index 0.
 */
#include "model/crash_log.h"

#include "model/text_format.h"

#include <algorithm>
#include <stdexcept>

namespace nodeq_sim {
namespace {

constexpr qint64 kDay = 24 * 3600;

} // namespace

CrashLog::CrashLog(qint64 now, int firmwareVersion) {
    // An explicit empty array, since a bare pair of braces would turn into a JSON null and change
    // the member's type.
    const Json noTrace = Json::array();
    // The first one happened before the clock was ever set: its time is not trustworthy.
    records_.push_back({{"sequence", 1},
                        {"unix_time", 1'200},
                        {"reset_reason", "ESP_RST_BROWNOUT"},
                        {"task_name", ""},
                        {"has_coredump", false},
                        {"pc", ""},
                        {"backtrace", noTrace},
                        {"fw_version", firmwareVersion - 100},
                        {"elf_sha256", "3f9a61c07d2e44b1"},
                        {"free_heap", 118'784}});
    // Dated 41 * 86'400 - 3'727 = 3'538'673 seconds before `now`, just under 41 days.
    records_.push_back(
        {{"sequence", 2},
         {"unix_time", now - 41 * kDay + 3'727},
         {"reset_reason", "ESP_RST_PANIC"},
         {"task_name", "modem_task"},
         {"has_coredump", true},
         {"pc", "0x400d8f3a"},
         {"backtrace", {"0x400d8f3a:0x3ffc2a10", "0x400d91c4:0x3ffc2a40", "0x4008e2d1:0x3ffc2a70"}},
         {"fw_version", firmwareVersion - 100},
         {"elf_sha256", "3f9a61c07d2e44b1"},
         {"free_heap", 51'200}});
    // This record has no unix_time member at all, so a reader has to test for the key and not only
    // for an implausible value.
    records_.push_back({{"sequence", 3},
                        {"reset_reason", "ESP_RST_INT_WDT"},
                        {"task_name", "IDLE0"},
                        {"has_coredump", false},
                        {"pc", ""},
                        {"backtrace", noTrace},
                        {"fw_version", firmwareVersion},
                        {"elf_sha256", "a07c5512e9b3d860"},
                        {"free_heap", 97'312}});
    records_.push_back({{"sequence", 4},
                        {"unix_time", now - 6 * kDay - 8'113},
                        {"reset_reason", "ESP_RST_TASK_WDT"},
                        {"task_name", "script_task"},
                        {"has_coredump", true},
                        {"pc", "0x400e1b08"},
                        {"backtrace",
                         {"0x400e1b08:0x3ffd1c30", "0x400e2a7c:0x3ffd1c60", "0x400f0d12:0x3ffd1c90",
                          "0x4008e2d1:0x3ffd1cc0"}},
                        {"fw_version", firmwareVersion},
                        {"elf_sha256", "a07c5512e9b3d860"},
                        {"free_heap", 88'064}});
}

CrashLog CrashLog::preset(const std::string& kind, qint64 now, int firmwareVersion) {
    CrashLog log(now, firmwareVersion);
    if (kind == "empty") {
        log.records_ = Json::array();
    } else if (kind == "many") {
        static const char* const reasons[] = {"ESP_RST_PANIC", "ESP_RST_TASK_WDT",
                                              "ESP_RST_INT_WDT", "ESP_RST_BROWNOUT"};
        log.records_ = Json::array();
        // Dates climb with the sequence: record 1 lies 45 days before `now` plus 617 s, record 45
        // one day before plus 27'765 s. Every third record has a dump, 15 in all, and the older
        // firmware ends at record 30.
        for (int i = 1; i <= 45; ++i) {
            const bool dump = i % 3 == 0;
            log.records_.push_back(
                {{"sequence", i},
                 {"unix_time", now - (46 - i) * kDay + i * 617},
                 {"reset_reason", reasons[i % 4]},
                 {"task_name", dump ? "script_task" : ""},
                 {"has_coredump", dump},
                 {"pc", dump ? "0x400e1b08" : ""},
                 {"backtrace", dump ? Json{"0x400e1b08:0x3ffd1c30", "0x4008e2d1:0x3ffd1cc0"}
                                    : Json::array()},
                 {"fw_version", i <= 30 ? firmwareVersion - 100 : firmwareVersion},
                 {"elf_sha256", i <= 30 ? "3f9a61c07d2e44b1" : "a07c5512e9b3d860"},
                 {"free_heap", 60'000 + i * 512}});
        }
    } else if (kind == "text-version") {
        // The number must be read before the text overwrites it. The first two default records
        // carry firmwareVersion - 100, so they alone get the "-rc2" suffix.
        for (Json& r : log.records_) {
            const int version = r["fw_version"].get<int>();
            r["fw_version"] = versionText(version) + (version < firmwareVersion ? "-rc2" : "");
        }
    } else {
        throw std::invalid_argument("unknown crash log " + kind);
    }
    return log;
}

// All or nothing: one element that is not an object rejects the whole array. An empty array passes
// the test and clears the log. Members inside the records are not checked.
void CrashLog::restore(const Json& stored) {
    if (!stored.is_array() ||
        !std::all_of(stored.begin(), stored.end(), [](const Json& r) { return r.is_object(); }))
        return;
    records_ = stored;
}

Json CrashLog::status(int bootCount) const {
    return {{"total_count", records_.size()}, {"boot_count", bootCount}};
}

// With 45 records, from 40 and count 10 give end = min(45, 50), so indexes 40 to 44 come back. A
// start past the last record gives an empty list, even when it is so large that the sum wraps
// around, because the loop condition fails at once.
Json CrashLog::range(std::uint64_t from, std::uint64_t count) const {
    Json out = Json::array();
    const std::uint64_t end =
        std::min<std::uint64_t>(records_.size(), from + std::min(count, kMaxRange));
    for (std::uint64_t i = from; i < end; ++i)
        out.push_back(records_[i]);
    return {{"entries", out}};
}

} // namespace nodeq_sim
