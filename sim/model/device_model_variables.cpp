// DeviceModel: the script variable area and the system variables read beside it.

#include "model/device_model.h"
#include "model/system_area.h"
#include "model/text_format.h"
#include "model/value_codec.h"
#include "rpc/params.h"
#include "rpc/rpc_error.h"

#include <algorithm>
#include <cmath>

namespace nodeq_sim {
namespace {

// Counts the variables asked for, not the registers they take.
constexpr std::size_t kMaxVariablesPerRead = 512;

// Where the simulated device stands.
constexpr double kLatitude = -34.9011, kLongitude = -56.1645, kAltitude = 43.0;

} // namespace

// Builds a fresh image of the system registers from the clock, links, inputs, log and
// configuration. It is a copy, so nothing written to it would reach the device.
std::array<std::uint16_t, DeviceModel::kSystemAreaSize> DeviceModel::systemRegisters() const {
    // Zeroed first: a register that no put below covers reads as 0.
    std::array<std::uint16_t, kSystemAreaSize> r{};
    // Turns a number into the raw form of its kind and stores it from index on. A double holds
    // every 32-bit integer exactly, so counters and Unix times lose nothing on the way.
    const auto put = [&r](int index, ValueKind kind, double value) {
        writeRaw(r, index, kind, encodeRaw(kind, value));
    };
    for (int i = 0; i < device::ANALOG_INPUT_COUNT; ++i)
        put(sys::kAin + i, ValueKind::Int16, io_.analog(i));
    // Each 32-bit counter takes two registers, hence the stride of 2: input 3 starts at kPulses +
    // 6.
    for (int i = 0; i < device::DIGITAL_INPUT_COUNT; ++i)
        put(sys::kPulses + 2 * i, ValueKind::UInt32, io_.pulses(i));
    // Read once, so that the clock fields and both Unix times below describe the same second.
    const QDateTime utc = clock_.nowUtc();
    // The offset may be a fraction of an hour: 5.5 gives 19800 s, -3 gives -10800 s.
    const QDateTime local = utc.addSecs(static_cast<qint64>(std::llround(timezoneHours() * 3600)));
    const QDate d = local.date();
    const QTime t = local.time();
    const int clockFields[] = {t.hour(), t.minute(), t.second(), d.day(), d.month(), d.year()};
    for (int i = 0; i < 6; ++i)
        put(sys::kHours + i, ValueKind::Int16, clockFields[i]);
    // Qt numbers the days from 1 for Monday to 7 for Sunday; the remainder turns 7 into 0 and
    // leaves the others.
    put(sys::kWeekDay, ValueKind::Int16, d.dayOfWeek() % 7); // 0 is Sunday
    put(sys::kUnixUtc, ValueKind::UInt32, static_cast<double>(utc.toSecsSinceEpoch()));
    // UTC seconds shifted by the zone offset, so that splitting them as if they were UTC gives
    // local time.
    put(sys::kUnixLocal, ValueKind::UInt32,
        static_cast<double>(utc.toSecsSinceEpoch() + std::llround(timezoneHours() * 3600)));
    put(sys::kSmsParameter, ValueKind::Float32, 0);
    put(sys::kSlaveError, ValueKind::UInt32, slaves_.errorMask());
    // Zero and negative statuses both count as off; loraStatus is treated the same way below.
    put(sys::kModemOn, ValueKind::Int16, links_.modemStatus() > 0 ? 1 : 0);
    put(sys::kModemStatus, ValueKind::Int16, links_.modemStatus());
    put(sys::kModemSignal, ValueKind::Int16, links_.modemSignal());
    put(sys::kWifiStatus, ValueKind::Int16, links_.wifiStatus());
    put(sys::kWifiSignal, ValueKind::Int16, links_.wifiSignal());
    put(sys::kMqttStatus, ValueKind::Int16, links_.mqttStatus());
    put(sys::kPendingLog, ValueKind::UInt32, static_cast<double>(log_.pending()));
    put(sys::kTimeSynced, ValueKind::Int16, clock_.synced() ? 1 : 0);
    // A position needs both the use_gps flag and a modem at least registered. Otherwise latitude,
    // longitude and altitude all read 0.
    const bool gps =
        config_.flag("modem", "use_gps") && links_.modemStatus() >= device::MODEM_STATUS_REGISTERED;
    put(sys::kLatitude, ValueKind::Float32, gps ? kLatitude : 0);
    put(sys::kLongitude, ValueKind::Float32, gps ? kLongitude : 0);
    put(sys::kAltitude, ValueKind::Float32, gps ? kAltitude : 0);
    put(sys::kSpeed, ValueKind::Float32, 0);
    put(sys::kBatteryPercentage, ValueKind::Int16, battery_);
    put(sys::kBatteryStatus, ValueKind::Int16,
        battery_ < 100 ? device::BATTERY_STATUS_CHARGING : device::BATTERY_STATUS_CHARGED);
    put(sys::kEnableCalendars, ValueKind::Int16, config_.number("script", "enable_calendar"));
    put(sys::kCalendarPeriod, ValueKind::UInt16, 60);
    put(sys::kTemperature, ValueKind::Float32, internalTemperature());
    put(sys::kLoraOn, ValueKind::Int16, links_.loraStatus() > 0 ? 1 : 0);
    put(sys::kLoraStatus, ValueKind::Int16, links_.loraStatus());
    put(sys::kLoraSnr, ValueKind::Int16, links_.loraSnr());
    put(sys::kLoraRssi, ValueKind::Int16, links_.loraRssi());
    return r;
}

Json DeviceModel::readVariables(const Json& vars) const {
    if (!vars.is_array())
        throw RpcError("vars debe ser una lista de variables");
    if (vars.size() > kMaxVariablesPerRead)
        throw RpcError("Demasiadas variables en una lectura (máximo " +
                       std::to_string(kMaxVariablesPerRead) + ")");
    // One snapshot serves the whole request, so system values read together belong together.
    const auto system = systemRegisters();
    Json values = Json::array();
    for (const Json& v : vars) {
        const std::uint64_t address = unsignedParam(v, "address", 0xFFFF);
        const int varType = static_cast<int>(unsignedParam(v, "varType", 255));
        // Without a system member the address refers to the script variable area.
        const std::optional<Json> systemFlag = optionalMember(v, "system");
        const bool isSystem = systemFlag && asBool(*systemFlag, "system");
        // Left empty, it asks for the whole value; 31 is the highest bit of a 32-bit one.
        std::optional<std::uint64_t> bit;
        if (const std::optional<Json> b = optionalMember(v, "bit"))
            bit = asUnsigned(*b, "bit", 31);
        const std::optional<double> value =
            isSystem ? readValue(system, address, varType, bit)
                     : readValue(variables_.registers(), address, varType, bit);
        // A value that can't be read becomes null instead of being left out, so answers keep the
        // order and number of the requests.
        values.push_back(value ? Json(*value) : Json(nullptr));
    }
    return values;
}

void DeviceModel::writeVariableRegisters(std::size_t first,
                                         std::span<const std::uint16_t> values) {
    // A view of the live registers, not a copy: the std::copy below changes the variables
    // themselves.
    const std::span<std::uint16_t> regs = variables_.registers();
    // The first test keeps the subtraction in the second from wrapping below zero. With 1000
    // registers, 3 values at 998 are refused, as only 2 fit; nothing is written then.
    if (first > regs.size() || values.size() > regs.size() - first)
        throw RpcError("Registros fuera del área de variables");
    std::copy(values.begin(), values.end(), regs.begin() + std::ptrdiff_t(first));
}

void DeviceModel::writeVariable(std::uint64_t address, int varType, double value,
                                std::optional<std::uint64_t> bit) {
    variables_.write(address, varType, value, bit);
    // Reached only when the write did not throw.
    note("script", DebugConsole::Level::Debug,
         format("Variable %llu escrita desde el configurador",
                static_cast<unsigned long long>(address)));
}

} // namespace nodeq_sim
