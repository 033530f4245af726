#pragma once

#include "model/hardware.h"

#include <QString>
#include <cstddef>
#include <device/device_constants.h>
#include <optional>

namespace nodeq_sim {

// What a simulated device is made of and how fast it lives; fixed for a run.
struct DeviceSettings {
    // Password of a new device; a password stored in the state file wins over it.
    QString password;
    // Firmware version to report; when unset, the stored one, else FIRMWARE_VERSION.
    std::optional<int> firmwareVersion;
    Hardware hardware{device::MODEL_DIN_V1, device::MODULE_INPUTS, device::MODULE_ANALOG_INPUTS};
    int wanModule = device::MODEM_DEVICE_BG95_M3; // MODEM_DEVICE_EMPTY: no WAN module
    int tickMs = 1000;                            // one simulation step
    int restartMs = 5000;                         // time a restart leaves the device silent
    std::size_t debugBufferBytes = 16 * 1024;
    quint32 seed = 0;
    QString stateFile;        // empty: nothing survives the process
    bool rejectLogin = false; // refuse every password as wrong
};

} // namespace nodeq_sim
