// DeviceModel: the log of variable changes (its first entries, its growth, and the commands
// that clear, import and resend it).

#include "model/device_model.h"
#include "model/text_format.h"
#include "model/value_codec.h"
#include "rpc/rpc_error.h"

#include <algorithm>
#include <cmath>

namespace nodeq_sim {
namespace {

using Level = DebugConsole::Level;

// A seeded log's entries are spread over the past, the newest still pending.
constexpr int kSeedLogPending = 12;
// 23 minutes in seconds (1380). The random shift of at most 300 s in seedLog is smaller, so seeded
// times still rise from entry to entry.
constexpr qint64 kSeedLogSpacingS = 23 * 60;

// Variables a device without a running script logs (its built-in telemetry).
struct DemoVariable {
    const char* name;
    int varType;
    // The value starts midway between low and high, moves by at most step per sample and stays
    // within both limits. temp_agua starts at 19.
    double low, high, step;
};
constexpr DemoVariable kDemoVariables[] = {
    {"temp_agua", device::TYPE_FLOAT | device::TYPE_TELEMETRY, 12, 26, 0.6},
    {"nivel_tanque", device::TYPE_UINT | device::TYPE_TELEMETRY, 0, 100, 4},
    {"caudal", device::TYPE_FLOAT | device::TYPE_TELEMETRY, 0, 12, 0.8},
    {"presion", device::TYPE_FLOAT | device::TYPE_TELEMETRY, 1, 4.5, 0.2},
    {"bomba", device::TYPE_INT | device::TYPE_TELEMETRY, 0, 1, 1},
    {"balance_red", device::TYPE_LONG | device::TYPE_TELEMETRY, -90000, 90000, 2500},
    {"energia_kwh", device::TYPE_ULONG | device::TYPE_TELEMETRY, 0, 1e6, 3},
    {"presion_salida_b2", device::TYPE_FLOAT | device::TYPE_TELEMETRY, 0.5, 6, 0.3}, // 17: the longest name
};

} // namespace

// ---- Logs -------------------------------------------------------------------------------

void DeviceModel::clearLog() {
    log_.clear();
    note("log", Level::Warning, "Log borrado");
    markDirty();
}

void DeviceModel::importLog(bool reset, std::vector<LogEntry> entries) {
    // Counted before the move empties the vector. It is the number handed in; the total may be
    // smaller when the log drops its oldest entries, as with 50 entries imported into a log that
    // holds 20.
    const std::size_t count = entries.size();
    log_.import(reset, std::move(entries));
    note("log", Level::Info,
         format("Importados %zu registros%s; total %zu", count, reset ? " (log reiniciado)" : "",
                log_.total()));
    markDirty();
}

void DeviceModel::resendLog(std::uint64_t count) {
    // Tested before the log is touched, so a refusal leaves the pending marks as they were. The
    // caller gets the same text as the console.
    if (settings_.refuseResend) {
        note("log", Level::Warning, "Reenvío rechazado: hay un envío al servidor en curso");
        throw RpcError("Reenvío rechazado: hay un envío al servidor en curso");
    }
    log_.markPending(count);
    note("log", Level::Info,
         format("%llu registros marcados como pendientes; pendientes: %zu",
                static_cast<unsigned long long>(count), log_.pending()));
    markDirty();
}

// Adds to what the log holds, oldest entry first. The log's capacity must be at least count for
// all of them to stay; a count of 0 or less adds nothing.
void DeviceModel::seedLog(int count) {
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (int i = 0; i < count; ++i) {
        const DemoVariable& v = kDemoVariables[random_.between(0, std::size(kDemoVariables) - 1)];
        // The midpoint is used only the first time a name is met; later the stored value is kept.
        // Being a reference, it carries the walk on to the next sample, and appendLogSample
        // continues from where the seeding stopped.
        double& value = sampleValues_.try_emplace(v.name, (v.low + v.high) / 2).first->second;
        value = std::clamp(value + random_.uniform(-v.step, v.step), v.low, v.high);
        const ValueKind kind = kindOfType(v.varType);
        // Only the logged value is rounded; the walk keeps its fraction. At 0.7, bomba logs 1 and
        // goes on from 0.7, so small steps can add up.
        const double shown = kind == ValueKind::Float32 ? value : std::round(value);
        // With count 40, entry 0 lies about 40 * 1380 s back and entries 28 to 39 are pending.
        // With 12 or fewer, all are pending.
        log_.append({v.name, v.varType, encodeRaw(kind, shown),
                     now - (count - i) * kSeedLogSpacingS + random_.between(0, 300),
                     i >= count - kSeedLogPending});
    }
}

void DeviceModel::appendLogSample() {
    const qint64 now = clock_.unixSeconds();
    if (scriptRunning()) {
        // The running script reports its named variables: move one and log it.
        std::vector<const NamedRecord*> candidates;
        // Takes single values of a known type whose last register still lies inside the variable
        // area. The pointers stay valid because script_.named is not changed here.
        for (const NamedRecord& r : script_.named) {
            if (r.length == 1 && kindOfType(r.varType) != ValueKind::Unknown &&
                r.address + registersOf(kindOfType(r.varType)) <= device::SIZE_VARIABLES)
                candidates.push_back(&r);
        }
        // A running script without a usable variable falls through to the demo variables below.
        if (!candidates.empty()) {
            const NamedRecord& r = *candidates[random_.between(0, candidates.size() - 1)];
            const ValueKind kind = kindOfType(r.varType);
            const double old =
                readValue(variables_.registers(), r.address, r.varType, {}).value_or(0);
            // Floats move by up to 1 and signed integers by up to 2. Unsigned ones move by -2 to
            // 3, so they tend to grow, and stop at 0: 1 with a draw of -2 gives 0, not -1.
            const double next = kind == ValueKind::Float32 ? old + random_.uniform(-1, 1)
                                : kind == ValueKind::UInt16 || kind == ValueKind::UInt32
                                    ? std::max(0.0, old + random_.between(-2, 3))
                                    : old + random_.between(-2, 2);
            // Written first and then read back raw, so the log entry holds the bits that the
            // variable area now has.
            variables_.write(r.address, r.varType, next, std::nullopt);
            log_.append(
                {r.name, r.varType, readRaw(variables_.registers(), r.address, kind), now, true});
            markDirty();
            return;
        }
    }
    // The same bounded walk as in seedLog, on the same sampleValues_, but stamped with the device
    // clock and pending from the start.
    const DemoVariable& v = kDemoVariables[random_.between(0, std::size(kDemoVariables) - 1)];
    double& value = sampleValues_.try_emplace(v.name, (v.low + v.high) / 2).first->second;
    value = std::clamp(value + random_.uniform(-v.step, v.step), v.low, v.high);
    const ValueKind kind = kindOfType(v.varType);
    log_.append({v.name, v.varType,
                 encodeRaw(kind, kind == ValueKind::Float32 ? value : std::round(value)), now,
                 true});
    markDirty();
}

} // namespace nodeq_sim
