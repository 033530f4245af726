#pragma once

namespace nodeq_sim::sys {

// Registers of the system-variable area (DeviceModel::systemRegisters()); each index is the
// running sum of the registers before it. 32-bit values take two registers, low word first.
constexpr int kAin = 0, kPulses = 8, kHours = 36, kWeekDay = 42, kUnixUtc = 43, kUnixLocal = 45,
              kSmsParameter = 48, kSlaveError = 51, kModemOn = 53, kModemStatus = 54,
              kModemSignal = 55, kWifiStatus = 56, kWifiSignal = 57, kMqttStatus = 58,
              kPendingLog = 59, kTimeSynced = 61, kLatitude = 62, kLongitude = 64, kAltitude = 66,
              kSpeed = 68, kBatteryPercentage = 70, kBatteryStatus = 71, kEnableCalendars = 73,
              kCalendarPeriod = 74, kTemperature = 75, kLoraOn = 79, kLoraStatus = 80,
              kLoraSnr = 81, kLoraRssi = 82;

} // namespace nodeq_sim::sys
