/*
 * Keeps device time as a millisecond offset from the host's UTC clock, so it advances by itself
 * and a sync only replaces the offset and its source.
 */
#include "model/device_clock.h"

#include <cmath>

namespace nodeq_sim {
namespace {

// An unsynchronised clock after boot runs this far behind the host's.
constexpr qint64 kBootDriftMs = -137'000;

} // namespace

void DeviceClock::boot() {
    offsetMs_ = kBootDriftMs;
    source_ = None;
}

QDateTime DeviceClock::nowUtc() const {
    return QDateTime::currentDateTimeUtc().addMSecs(offsetMs_);
}

void DeviceClock::syncNtp() {
    offsetMs_ = 0;
    source_ = Ntp;
}

void DeviceClock::setManual(const QDateTime& utc) {
    offsetMs_ = QDateTime::currentDateTimeUtc().msecsTo(utc);
    source_ = Manual;
}

// Fractional zones work: -3.5 hours becomes a shift of -12'600 seconds.
QString DeviceClock::displayText(const QDateTime& utc, double timezoneHours) {
    const auto shift = static_cast<qint64>(std::llround(timezoneHours * 3600));
    return utc.addSecs(shift).toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

} // namespace nodeq_sim
