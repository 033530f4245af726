#pragma once

#include "http/http_front_end.h"
#include "model/device_settings.h"

#include <QHostAddress>
#include <QStringList>

namespace nodeq_sim {

// A firmware version old enough for the configurator to offer an update.
inline constexpr int kOldFirmwareVersion = 4900;

struct SimOptions {
    QHostAddress httpAddress;
    quint16 httpPort = 0;
    DeviceSettings device;
    HttpFaults faults;
};

// Reads the command line (arguments()[0] is the program). On failure returns false and puts
// the message for the user in `error`; `--help` also returns false, with the help text in
// `error` and `helpShown` set.
bool parseOptions(const QStringList& arguments, SimOptions& options, QString& error,
                  bool& helpShown);

} // namespace nodeq_sim
