#pragma once

#include <QDateTime>

namespace nodeq_sim {

// The device's real-time clock: the host's clock plus an offset. After a boot it runs a
// little off and is not synchronised; NTP sets it exactly, a manual sync to the given time.
class DeviceClock {
public:
    enum Source { None = 0, Ntp = 1, Manual = 2 };

    void boot();
    QDateTime nowUtc() const;
    qint64 unixSeconds() const { return nowUtc().toSecsSinceEpoch(); }

    void syncNtp();
    void setManual(const QDateTime& utc);

    bool synced() const { return source_ != None; }
    Source source() const { return source_; }

    // "dd/MM/yyyy HH:mm:ss" of `utc` shifted by the device's time zone.
    static QString displayText(const QDateTime& utc, double timezoneHours);

private:
    qint64 offsetMs_ = 0;
    Source source_ = None;
};

} // namespace nodeq_sim
