#include "model/crash_log.h"

#include <algorithm>

namespace nodeq_sim {
namespace {

constexpr qint64 kDay = 24 * 3600;

} // namespace

CrashLog::CrashLog(qint64 now, int firmwareVersion) {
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

Json CrashLog::status(int bootCount) const {
    return {{"total_count", records_.size()}, {"boot_count", bootCount}};
}

Json CrashLog::range(std::uint64_t from, std::uint64_t count) const {
    Json out = Json::array();
    const std::uint64_t end =
        std::min<std::uint64_t>(records_.size(), from + std::min(count, kMaxRange));
    for (std::uint64_t i = from; i < end; ++i)
        out.push_back(records_[i]);
    return {{"entries", out}};
}

} // namespace nodeq_sim
