#pragma once

#include "model/hardware.h"

#include <QString>
#include <cstddef>
#include <device/device_constants.h>
#include <optional>
#include <set>
#include <string>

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
    int debugLinesPerTick = 0; // 0: a periodic line now and then; N: N lines every step
    // After a complete firmware download the device reports it done (active false, total =
    // written) this long before it restarts: a 5 s poller sees that at least twice.
    int installMs = 12000;
    int otaRetryPauseMs = 3000; // between attempts of a failing firmware download
    int otaRateKibps = 100;     // firmware download pace, KiB/s (0: as fast as it comes)
    quint32 seed = 0;
    QString stateFile;        // empty: nothing survives the process
    bool rejectLogin = false; // refuse every password as wrong

    // States the pages must be able to show.
    int simCardStatus = 0; // 0: a SIM that works; MODEM_STATUS_NO_SIM, _PIN or _WRONG_PIN
    std::set<std::string> statusOmitted; // info_modem, info_sta, io, mqtt_status, sync_source
    bool wanWithoutStatus = false;       // info_modem names the module type but no status
    int wanDetectTicks = 2;              // ticks the WAN module type is "being detected" after boot
    std::optional<int> batteryStatus;    // reported instead of charging/charged
    std::optional<int> batteryLevel;     // charge in percent at power-on, instead of 76
    std::string crashLogPreset;          // CrashLog::preset kind; empty: as kept
    // Start with a new log of this many entries (the log then keeps at least that many);
    // unset: the stored log, or a new device's.
    std::optional<int> logEntries;
    bool refuseResend = false;    // resend_log is refused
    bool wifiRereadFails = false; // the first "wifi" read after a LAN write fails
};

} // namespace nodeq_sim
