/*
 * Keeps logged values in a queue with the oldest in front and drops from the front whatever
 * exceeds the capacity. Appending, importing and restoring share that step, so the capacity has to
 * be raised before a longer log is loaded. An import runs in two stages: parseImport checks the
 * whole list without touching a log, then import appends the result. Delivery only clears an
 * entry's pending flag, starting with the oldest, while markPending sets it again on the newest.
 */
#include "model/event_log.h"

#include "model/device_clock.h"
#include "model/value_codec.h"
#include "rpc/params.h"
#include "rpc/rpc_error.h"

#include <QString>
#include <algorithm>
#include <cmath>

namespace nodeq_sim {

void EventLog::setCapacity(std::size_t capacity) {
    // At least 1, since with 0 append would drop the entry it had just added.
    capacity_ = std::max<std::size_t>(capacity, 1);
    dropOverCapacity();
}

void EventLog::dropOverCapacity() {
    while (entries_.size() > capacity_)
        entries_.pop_front();
}

void EventLog::append(LogEntry entry) {
    entries_.push_back(std::move(entry));
    dropOverCapacity();
}

std::size_t EventLog::pending() const {
    return static_cast<std::size_t>(
        std::ranges::count_if(entries_, [](const LogEntry& e) { return e.pending; }));
}

Json EventLog::status() const {
    return {{"total_count", total()}, {"pending_count", pending()}};
}

Json EventLog::range(std::uint64_t from, std::uint64_t count, double timezoneHours) const {
    Json out = Json::array();
    // With 120 entries, from 95 and count 500, the count is capped to 100 and the end to 120,
    // giving 25 entries. A start past the end gives none, even if the sum wraps, as the end is
    // then below from.
    const std::uint64_t end =
        std::min<std::uint64_t>(entries_.size(), from + std::min(count, kMaxRange));
    for (std::uint64_t i = from; i < end; ++i) {
        const LogEntry& e = entries_[i];
        const QDateTime utc = QDateTime::fromSecsSinceEpoch(e.unixTime, Qt::UTC);
        // The index is the present position; it shifts down when older entries are dropped.
        out.push_back({{"index", i},
                       {"name", e.name},
                       {"value", valueText(e.varType, e.parameter)},
                       {"time", DeviceClock::displayText(utc, timezoneHours).toStdString()},
                       {"var_type", e.varType},
                       {"unix_time", e.unixTime}});
    }
    return {{"entries", out}};
}

void EventLog::markPending(std::uint64_t count) {
    // Capped to the size so that the start index below can't wrap: 5 asked of 3 entries starts at
    // 0. Entries already pending count towards n.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, entries_.size()));
    for (std::size_t i = entries_.size() - n; i < entries_.size(); ++i)
        entries_[i].pending = true;
}

std::size_t EventLog::deliver(std::size_t max) {
    std::size_t done = 0;
    for (LogEntry& e : entries_) {
        // Tested before the entry is looked at, so a max of 0 delivers nothing.
        if (done == max)
            break;
        if (e.pending) {
            e.pending = false;
            ++done;
        }
    }
    return done;
}

std::vector<LogEntry> EventLog::parseImport(const Json& entries) {
    if (!entries.is_array())
        throw RpcError("entries debe ser una lista de registros");
    std::vector<LogEntry> out;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Json& r = entries[i];
        const std::string where = "Registro " + std::to_string(i) + ": ";
        try {
            LogEntry e;
            e.name = stringParam(r, "name");
            // Measured in UTF-16 units, not bytes: "presión" counts 7 although it takes 8 bytes in
            // UTF-8.
            const auto length = QString::fromStdString(e.name).size();
            if (length < 1 || static_cast<std::size_t>(length) > kMaxNameLength)
                throw RpcError("nombre de variable de 1 a 17 caracteres");
            e.varType = static_cast<int>(unsignedParam(r, "var_type", 255));
            e.parameter = static_cast<std::uint32_t>(unsignedParam(r, "parameter"));
            const double time = asNumber(requireMember(r, "time"), "time");
            if (time < 0)
                throw RpcError("time negativo");
            // Fractions of a second are cut: 12.9 becomes 12.
            e.unixTime = static_cast<qint64>(std::floor(time));
            // pending keeps its default of false, so imported entries do not wait for delivery.
            out.push_back(std::move(e));
        } catch (const RpcError& error) {
            // Puts the zero-based record number in front: "Registro 2: " is the third.
            throw RpcError(where + error.what());
        }
    }
    return out;
}

void EventLog::import(bool reset, std::vector<LogEntry> entries) {
    if (reset)
        clear();
    for (LogEntry& e : entries)
        append(std::move(e));
}

Json EventLog::toJson() const {
    Json out = Json::array();
    for (const LogEntry& e : entries_) {
        out.push_back({{"name", e.name},
                       {"var_type", e.varType},
                       {"parameter", e.parameter},
                       {"unix_time", e.unixTime},
                       {"pending", e.pending}});
    }
    return out;
}

void EventLog::restore(const Json& stored) {
    // Cleared before the check, so stored data that is no array leaves an empty log.
    entries_.clear();
    if (!stored.is_array())
        return;
    for (const Json& r : stored) {
        if (!r.is_object())
            continue;
        append({r.value("name", std::string()), r.value("var_type", 0),
                r.value("parameter", std::uint32_t{0}), r.value("unix_time", qint64{0}),
                r.value("pending", false)});
    }
}

} // namespace nodeq_sim
