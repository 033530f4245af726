#pragma once

#include "model/device_settings.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>

namespace nodeq_sim {

// Options that put the simulated device into states the configurator's pages must be able to
// show (a modem without SIM, a status without some members, a crash log of many records, ...),
// and the pace of its firmware update.
class StateOptions {
public:
    StateOptions();
    QList<QCommandLineOption> all() const;
    // Reads them into `device`; false with a message in `error` for a wrong value.
    bool read(const QCommandLineParser& parser, DeviceSettings& device, QString& error) const;

private:
    QCommandLineOption installMs_;
    QCommandLineOption otaRetryMs_;
    QCommandLineOption otaRate_;
    QCommandLineOption simCard_;
    QCommandLineOption statusOmit_;
    QCommandLineOption wanNoStatus_;
    QCommandLineOption wanDetectTicks_;
    QCommandLineOption batteryStatus_;
    QCommandLineOption batteryLevel_;
    QCommandLineOption crashLog_;
    QCommandLineOption logEntries_;
    QCommandLineOption debugChatter_;
    QCommandLineOption refuseResend_;
    QCommandLineOption wifiReread_;
};

} // namespace nodeq_sim
