/*
 * Defines the command-line options that set up the simulated unit's state and pace, and turns
 * their parsed values into DeviceSettings. The list from all() has to be added to a
 * QCommandLineParser, and the parser has to process its arguments, before read() can find
 * anything. read() then looks each option up through the same member objects and stops at the
 * first wrong value. What it stored before that point stays in the settings, so the caller should
 * drop them on failure.
 */
#include "app/state_options.h"

#include <device/device_constants.h>
#include <map>

namespace nodeq_sim {

// An option with a value name such as "N" takes a value; one without is a plain switch. The
// defaults quoted in the help are text only, as none is passed to QCommandLineOption, so they have
// to be kept in step with the DeviceSettings fields.
StateOptions::StateOptions()
    : installMs_("install-ms",
                 "After a complete firmware download, wait N ms (reporting it done) before "
                 "restarting (default 12000).",
                 "N"),
      otaRetryMs_("ota-retry-ms",
                  "Pause between attempts of a failing firmware download (default 3000).", "N"),
      otaRate_("ota-rate-kibps",
               "Download firmware at most N KiB/s, as a unit on Wi-Fi writing its flash "
               "(default 100; 0: as fast as it comes).",
               "N"),
      simCard_("sim-card", "The modem's SIM card: ok (default), none, pin or wrong-pin.", "STATE"),
      statusOmit_("status-omit",
                  "Leave members out of the status: info_modem, info_sta, io, mqtt_status, "
                  "sync_source (comma-separated).",
                  "LIST"),
      wanNoStatus_("wan-no-status", "Report the WAN module's type without a status."),
      wanDetectTicks_("wan-detect-ticks",
                      "After each boot, report the WAN module as being detected for N steps "
                      "(0 to 100000; default 2).",
                      "N"),
      batteryStatus_("battery-status", "Report this battery status code (0 to 3).", "N"),
      batteryLevel_("battery-level", "Start with the battery charged to N percent (0 to 100).",
                    "N"),
      crashLog_("crash-log",
                "Start with this crash log, kept from then on: empty, many or "
                "text-version.",
                "KIND"),
      logEntries_("log-entries",
                  "Start with a new log of N entries of every value type, the newest 12 "
                  "pending (0 to 100000; the log then keeps at least N), kept from then on.",
                  "N"),
      debugChatter_("debug-chatter",
                    "Write N periodic debug lines every simulation step (0 to 10000; default: "
                    "one now and then), for a busy debug console.",
                    "N"),
      refuseResend_("fault-refuse-resend", "Refuse every resend_log."),
      wifiReread_("fault-wifi-reread",
                  "Fail the first read of module wifi after each LAN write (the write is done).") {}

// A new option has to be listed here too: the parser knows only what was added to it, and isSet()
// is false for the rest.
QList<QCommandLineOption> StateOptions::all() const {
    return {installMs_,   otaRetryMs_,     otaRate_,       simCard_,      statusOmit_,
            wanNoStatus_, wanDetectTicks_, batteryStatus_, batteryLevel_, crashLog_,
            logEntries_,  debugChatter_,   refuseResend_,  wifiReread_};
}

bool StateOptions::read(const QCommandLineParser& parser, DeviceSettings& d, QString& error) const {
    // An absent option counts as success and leaves `out` alone, which is how defaults survive.
    // With --install-ms 700000 the number parses but exceeds 600000, so `out` stays unchanged and
    // the error names the option and its range.
    const auto whole = [&](const QCommandLineOption& option, int low, int high, int& out) {
        if (!parser.isSet(option))
            return true;
        bool ok = false;
        // toInt() clears `ok` for empty text, fractions and numbers too large for an int.
        const int value = parser.value(option).toInt(&ok);
        if (ok && value >= low && value <= high) {
            out = value;
            return true;
        }
        error = QStringLiteral("--%1: expected a whole number from %2 to %3")
                    .arg(option.names().first())
                    .arg(low)
                    .arg(high);
        return false;
    };
    if (!whole(installMs_, 0, 600'000, d.installMs) ||
        !whole(otaRetryMs_, 0, 600'000, d.otaRetryPauseMs) ||
        !whole(otaRate_, 0, 1'000'000, d.otaRateKibps))
        return false;
    // The isSet() test is needed although whole() has its own: without it an absent option would
    // store the local 0 as a real level.
    if (parser.isSet(batteryLevel_)) {
        int level = 0;
        if (!whole(batteryLevel_, 0, 100, level))
            return false;
        d.batteryLevel = level;
    }
    if (parser.isSet(batteryStatus_)) {
        int status = 0;
        // The limits come from the device constants, while the help text spells out 0 to 3.
        if (!whole(batteryStatus_, device::BATTERY_STATUS_CHARGING, device::BATTERY_STATUS_OTHER,
                   status))
            return false;
        d.batteryStatus = status;
    }
    if (parser.isSet(simCard_)) {
        static const std::map<QString, int> states = {
            {"ok", 0},
            {"none", device::MODEM_STATUS_NO_SIM},
            {"pin", device::MODEM_STATUS_WAITING_PIN},
            {"wrong-pin", device::MODEM_STATUS_WRONG_PIN}};
        // The match is exact and case-sensitive, so "PIN" is refused.
        const auto it = states.find(parser.value(simCard_));
        if (it == states.end()) {
            error = "--sim-card: expected ok, none, pin or wrong-pin";
            return false;
        }
        d.simCardStatus = it->second;
    }
    if (parser.isSet(statusOmit_)) {
        static const QStringList members = {"info_modem", "info_sta", "io", "mqtt_status",
                                            "sync_source"};
        // Empty parts are skipped and spaces trimmed, so "io,, info_sta" gives two members. If the
        // option is repeated, value() returns only the last list.
        for (const QString& member : parser.value(statusOmit_).split(',', Qt::SkipEmptyParts)) {
            if (!members.contains(member.trimmed())) {
                error = "--status-omit: expected some of " + members.join(',');
                return false;
            }
            d.statusOmitted.insert(member.trimmed().toStdString());
        }
    }
    if (parser.isSet(crashLog_)) {
        const QString kind = parser.value(crashLog_);
        if (kind != "empty" && kind != "many" && kind != "text-version") {
            error = "--crash-log: expected empty, many or text-version";
            return false;
        }
        d.crashLogPreset = kind.toStdString();
    }
    if (!whole(debugChatter_, 0, 10'000, d.debugLinesPerTick) ||
        !whole(wanDetectTicks_, 0, 100'000, d.wanDetectTicks))
        return false;
    if (parser.isSet(logEntries_)) {
        int entries = 0;
        if (!whole(logEntries_, 0, 100'000, entries))
            return false;
        d.logEntries = entries;
    }
    // Switches are assigned unconditionally, so an absent one sets its field to false whatever it
    // held before.
    d.wanWithoutStatus = parser.isSet(wanNoStatus_);
    d.refuseResend = parser.isSet(refuseResend_);
    d.wifiRereadFails = parser.isSet(wifiReread_);
    return true;
}

} // namespace nodeq_sim
