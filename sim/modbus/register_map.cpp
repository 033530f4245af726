/*
 * Implements the register and coil map behind the Modbus servers: answer() takes a request from
 * its function code on and returns the reply in the same form. It checks the request's shape, then
 * hands the range to a read or write method, which returns 0 or the exception code to send. Live
 * values come from the model, while plain holding registers and local variables are kept here in
 * low_ and locals_. Writes that make the device act go through the RPC method table. The firmware
 * version decides where some registers lie.
 */
#include "modbus/register_map.h"

#include "model/device_model.h"
#include "model/system_area.h"
#include "model/text_format.h"
#include "rpc/method_table.h"

#include <QDateTime>
#include <QUrl>
#include <cmath>
#include <span>

namespace nodeq_sim {
namespace {

using Level = DebugConsole::Level;

// Function codes served.
constexpr int kReadCoils = 1, kReadDiscreteInputs = 2, kReadHolding = 3, kReadInput = 4,
              kWriteCoil = 5, kWriteRegister = 6, kWriteCoils = 15, kWriteRegisters = 16;
// Request limits of the Modbus application protocol.
constexpr int kMaxReadRegisters = 125, kMaxWriteRegisters = 123, kMaxReadBits = 2000,
              kMaxWriteBits = 1968;
// The protected registers are the first ones of the local variables, with both ends inclusive.
// writable() refuses them while unlocked_ is false.
constexpr int kProtectedFirst = device::HR_LOCAL_VARIABLES;
constexpr int kProtectedLast =
    device::HR_LOCAL_VARIABLES + device::SIZE_MODBUS_HOLDING_REGISTERS_PROTECTED - 1;
constexpr int kOtaSourceModem = device::OTA_SOURCE_URL_WIFI + 1;

// Modbus sends the high byte first: 0x12 0x34 is 0x1234. The caller must make sure that two bytes
// are there.
quint16 get16(const QByteArray& data, int at) {
    return quint16(quint8(data[at]) << 8 | quint8(data[at + 1]));
}

void put16(QByteArray& out, quint16 v) {
    out.append(char(v >> 8));
    out.append(char(v & 0xFF));
}

// An exception reply is the function code with its top bit set, then the code: function 3 with
// code 2 gives 0x83 0x02.
QByteArray exception(int function, int code) {
    QByteArray out;
    out.append(char(function | 0x80));
    out.append(char(code));
    return out;
}

// The end is exclusive: first 10 and size 6 take in 10 to 15.
bool within(int address, int first, int size) {
    return address >= first && address < first + size;
}

// Text into registers, low byte first, zero-padded (the byte order of the URL registers).
void putText(std::span<std::uint16_t> regs, const std::string& text) {
    // The bytes are ORed in, so the registers must be zero beforehand. "ABC" becomes 0x4241 and
    // 0x0043; text too long for the span is cut off.
    for (std::size_t i = 0; i < text.size() && i / 2 < regs.size(); ++i)
        regs[i / 2] |= std::uint16_t(static_cast<unsigned char>(text[i])) << (i % 2 ? 8 : 0);
}

} // namespace

// Gives the addresses that moved between firmware versions, in the order OTA data, OTA control,
// protection, script run. Versions below 3302 and above 4200 share the named addresses apart from
// the protection register. In between, 3302 and 3400 have a layout of their own, 3303 to 3399
// share one, and so do 3401 to 4200: version 3350 has its protection at 85, version 3500 at 82.
ModbusRegisters::Layout ModbusRegisters::layoutFor(int v) {
    if (v < 3302 || v > 4200)
        return {device::HR_OTA_DATA, device::HR_OTA_CONTROL,
                v < 3302 ? device::HR_PROTECTION : 83, device::HR_SCRIPT_RUN};
    if (v == 3302)
        return {28, 78, 83, 4586};
    if (v <= 3399)
        return {30, 80, 85, 5586};
    if (v == 3400)
        return {30, 80, 81, 5647};
    return {30, 80, 82, 5647};
}

ModbusRegisters::ModbusRegisters(DeviceModel& model, const MethodTable& methods,
                                 ModbusFaults faults, QObject* parent)
    : QObject(parent), model_(model), methods_(methods), faults_(std::move(faults)) {
    // A restart forgets what was written and protects the registers again.
    connect(&model_, &DeviceModel::restartBegan, this, [this] {
        low_.fill(0);
        locals_.fill(0);
        unlocked_ = false;
    });
}

// Nullopt means that nothing at all is sent, which is different from an exception reply; callers
// must handle both.
std::optional<QByteArray> ModbusRegisters::answer(const QByteArray& request) {
    if (faults_.noAnswer)
        return std::nullopt;
    if (request.isEmpty())
        return exception(0, kIllegalFunction);
    const int function = quint8(request[0]);
    const QByteArray data = request.mid(1);
    const bool rangeRequest = data.size() >= 4;
    const int start = rangeRequest ? get16(data, 0) : 0;
    // Functions 5 and 6 carry a value where the others carry a count, so their count is fixed at
    // 1. Data shorter than 4 bytes gives 0 for start and count and fails the size checks below.
    const int count = !rangeRequest                                            ? 0
                      : function == kWriteCoil || function == kWriteRegister ? 1
                                                                               : get16(data, 2);
    // Injected faults come before the request is checked or carried out, so a write that meets a
    // rule changes nothing.
    if (const auto code = faults_.exceptionFor(function, start, count))
        return exception(function, *code);

    QByteArray out;
    out.append(char(function));
    switch (function) {
    case kReadCoils:
    case kReadDiscreteInputs: {
        if (data.size() != 4 || count < 1 || count > kMaxReadBits)
            return exception(function, kIllegalValue);
        std::vector<bool> bits;
        if (const int code = readBits(function == kReadCoils, start, count, bits))
            return exception(function, code);
        // Bits are packed lowest first: 10 coils need (10 + 7) / 8 = 2 bytes, and the tenth is bit
        // 1 of the second byte. Unused high bits stay 0.
        QByteArray packed((count + 7) / 8, '\0');
        for (int i = 0; i < count; ++i) {
            if (bits[std::size_t(i)])
                packed[i / 8] = char(packed[i / 8] | (1 << (i % 8)));
        }
        out.append(char(packed.size()));
        out.append(packed);
        return out;
    }
    case kReadHolding:
    case kReadInput: {
        if (data.size() != 4 || count < 1 || count > kMaxReadRegisters)
            return exception(function, kIllegalValue);
        Registers values;
        // The values are gathered apart from the reply, so a read that fails halfway sends its
        // exception and none of the registers read so far.
        const int code = function == kReadHolding ? readHolding(start, count, values)
                                                  : readInputs(start, count, values);
        if (code)
            return exception(function, code);
        out.append(char(values.size() * 2));
        for (std::uint16_t v : values)
            put16(out, v);
        return out;
    }
    case kWriteCoil: {
        // A coil is switched by exactly 0xFF00 for on or 0 for off; other values are refused
        // instead of being read as on.
        if (data.size() != 4 || (get16(data, 2) != 0xFF00 && get16(data, 2) != 0))
            return exception(function, kIllegalValue);
        if (const int code = writeCoils(start, {get16(data, 2) == 0xFF00}))
            return exception(function, code);
        return out + data;
    }
    case kWriteRegister: {
        if (data.size() != 4)
            return exception(function, kIllegalValue);
        if (const int code = writeHolding(start, {get16(data, 2)}))
            return exception(function, code);
        return out + data;
    }
    case kWriteCoils: {
        // The byte count in the request must agree both with the number of coils and with the data
        // really present. That keeps the unpacking below inside the data: 10 coils need 2 bytes,
        // so 7 in all.
        if (data.size() < 5 || count < 1 || count > kMaxWriteBits ||
            quint8(data[4]) != (count + 7) / 8 || data.size() != 5 + (count + 7) / 8)
            return exception(function, kIllegalValue);
        std::vector<bool> states;
        for (int i = 0; i < count; ++i)
            states.push_back((quint8(data[5 + i / 8]) >> (i % 8)) & 1);
        if (const int code = writeCoils(start, states))
            return exception(function, code);
        // The reply repeats start and count only, without the byte count and the data.
        return out + data.left(4);
    }
    case kWriteRegisters: {
        if (data.size() < 5 || count < 1 || count > kMaxWriteRegisters ||
            quint8(data[4]) != count * 2 || data.size() != 5 + count * 2)
            return exception(function, kIllegalValue);
        Registers values;
        for (int i = 0; i < count; ++i)
            values.push_back(get16(data, 5 + 2 * i));
        if (const int code = writeHolding(start, values))
            return exception(function, code);
        return out + data.left(4);
    }
    default:
        return exception(function, kIllegalFunction);
    }
}

// ---- Reading ----------------------------------------------------------------------------

std::array<std::uint16_t, device::SIZE_MODBUS_INPUT_REGISTERS> ModbusRegisters::inputArea()
    const {
    // Builds the whole input area anew from the model at each call, so a read sees current values.
    // Registers that nothing fills stay 0.
    std::array<std::uint16_t, device::SIZE_MODBUS_INPUT_REGISTERS> ir{};
    const auto sys = model_.systemRegisters();
    const Json status = model_.status();
    const auto copy = [&](int to, int from, int count) {
        for (int i = 0; i < count; ++i)
            ir[std::size_t(to + i)] = sys[std::size_t(from + i)];
    };
    // 32-bit values take two registers, low word first: 0x00012345 is stored as 0x2345, then
    // 0x0001. Higher bits are dropped.
    const auto u32 = [&](int to, std::uint64_t value) {
        ir[std::size_t(to)] = std::uint16_t(value & 0xFFFF);
        ir[std::size_t(to + 1)] = std::uint16_t((value >> 16) & 0xFFFF);
    };
    // A value that is missing or not a string leaves its registers at 0, which reads as empty
    // text.
    const auto text = [&](int to, int size, const Json& value) {
        if (value.is_string())
            putText(std::span(ir).subspan(std::size_t(to), std::size_t(size)),
                    value.get<std::string>());
    };

    copy(device::IR_ANALOG_INPUTS, sys::kAin, device::SIZE_ANALOG_INPUTS);
    ir[device::IR_FIRMWARE_VERSION] = std::uint16_t(model_.firmwareVersion());
    copy(device::IR_BATTERY_PERCENTAGE, sys::kBatteryPercentage, 1);
    copy(device::IR_BATTERY_STATUS, sys::kBatteryStatus, 1);
    ir[device::IR_MODEL] = status["model"].get<std::uint16_t>();
    ir[device::IR_MODULE_TYPE_EXT0] = status["module"]["ext0"].get<std::uint16_t>();
    ir[device::IR_MODULE_TYPE_EXT1] = status["module"]["ext1"].get<std::uint16_t>();

    const Json& sta = status["info_sta"];
    copy(device::IR_WIFI_STATUS, sys::kWifiStatus, 1);
    u32(device::IR_WIFI_IP, sta.value("ip", std::uint64_t(0)));
    // Without its colons the MAC is plain hex. Its bytes go in low byte first like the texts: an
    // address that begins 24:0A gives 0x0A24 in the first register.
    const QByteArray mac =
        QByteArray::fromHex(QByteArray::fromStdString(sta.value("mac", std::string())).replace(':', ""));
    for (qsizetype i = 0; i < mac.size() && i < 6; ++i)
        ir[std::size_t(device::IR_WIFI_MAC + i / 2)] |=
            std::uint16_t(quint8(mac[i])) << (i % 2 ? 8 : 0);
    copy(device::IR_WIFI_SIGNAL, sys::kWifiSignal, 1);

    const Json& wan = status["info_modem"];
    copy(device::IR_MODEM_STATUS, sys::kModemStatus, 1);
    text(device::IR_MODEM_IP, device::SIZE_MODEM_IP, wan.value("ip", Json()));
    text(device::IR_MODEM_IMEI, device::SIZE_MODEM_IMEI, wan.value("imei", Json()));
    text(device::IR_MODEM_IMSI, device::SIZE_MODEM_IMSI, wan.value("imsi", Json()));
    copy(device::IR_MODEM_SIGNAL, sys::kModemSignal, 1);
    ir[device::IR_WAN_MODULE_TYPE] =
        wan.value("module_type", std::uint16_t(device::MODEM_DEVICE_EMPTY));

    copy(device::IR_RO_TIME, sys::kHours, device::SIZE_RO_TIME);
    copy(device::IR_WEEK_DAY, sys::kWeekDay, 1);
    copy(device::IR_UNIX_TS_UTC, sys::kUnixUtc, 2);
    copy(device::IR_UNIX_TS_LOCAL, sys::kUnixLocal, 2);
    u32(device::IR_LOG_COUNT, model_.log().total());
    copy(device::IR_MQTT_PENDING_LOG_COUNT, sys::kPendingLog, 2);
    copy(device::IR_SLAVE_ERROR, sys::kSlaveError, 2);
    ir[device::IR_SCRIPT_RUNNING] = model_.scriptRunning() ? 1 : 0;
    copy(device::IR_MQTT_STATUS, sys::kMqttStatus, 1);
    copy(device::IR_TIME_SYNCED, sys::kTimeSynced, 1);
    copy(device::IR_TEMPERATURE, sys::kTemperature, 2);
    copy(device::IR_GPS_LATITUDE, sys::kLatitude, 8); // latitude, longitude, altitude, speed
    text(device::IR_LORA_DEVEUI, device::SIZE_LORA_DEVEUI, wan.value("deveui", Json()));
    copy(device::IR_LORA_RSSI, sys::kLoraRssi, 1);
    copy(device::IR_LORA_SNR, sys::kLoraSnr, 1);
    copy(device::IR_LORA_STATUS, sys::kLoraStatus, 1);
    return ir;
}

int ModbusRegisters::readInputs(int start, int count, Registers& out) const {
    // Start and count are 16-bit values held in int, so their sum cannot overflow. A range that
    // ends exactly at the size is still allowed.
    if (start + count > device::SIZE_MODBUS_INPUT_REGISTERS)
        return kIllegalAddress;
    const auto ir = inputArea();
    out.assign(ir.begin() + start, ir.begin() + start + count);
    return 0;
}

// The version test matters because firmware 3302 also has its protection at 83, and there the
// second address must not unlock.
bool ModbusRegisters::isProtection(int address, const Layout& layout) const {
    // From 4201 on the legacy update writes 83, the current map names 84: both unlock.
    return address == layout.protection ||
           (address == device::HR_PROTECTION && layout.protection == 83 &&
            model_.firmwareVersion() > 4200);
}

// The protection register may lie just past the regular holding registers, which is why low_ is a
// larger block. Testing against kLowBlockSize keeps the index inside it.
bool ModbusRegisters::isLowStorage(int address, const Layout& layout) const {
    return address >= 0 && (address < device::SIZE_MODBUS_HOLDING_REGISTERS ||
                            (address < kLowBlockSize && isProtection(address, layout)));
}

int ModbusRegisters::readHolding(int start, int count, Registers& out) const {
    const Layout layout = layoutFor(model_.firmwareVersion());
    const auto sys = model_.systemRegisters();
    const auto variables = model_.variableRegisters();
    for (int a = start; a < start + count; ++a) {
        // The first branch that fits wins. The clock and the log register must be tested before
        // the plain storage, or a read in an overlapping range would return what low_ holds
        // instead of the live value.
        if (within(a, device::HR_TIME, device::SIZE_TIME)) {
            out.push_back(sys[std::size_t(sys::kHours + a - device::HR_TIME)]);
        } else if (a == device::HR_LOG_CLEAR) {
            out.push_back(0);
        } else if (isLowStorage(a, layout)) {
            out.push_back(low_[std::size_t(a)]);
        } else if (within(a, device::HR_VARIABLES, device::SIZE_VARIABLES)) {
            out.push_back(variables[std::size_t(a - device::HR_VARIABLES)]);
        } else if (within(a, device::HR_LOCAL_VARIABLES, device::SIZE_LOCAL_VARIABLES)) {
            out.push_back(locals_[std::size_t(a - device::HR_LOCAL_VARIABLES)]);
        } else if (within(a, device::HR_PULSE_COUNT, device::SIZE_PULSE_COUNT)) {
            out.push_back(sys[std::size_t(sys::kPulses + a - device::HR_PULSE_COUNT)]);
        } else if (a == layout.scriptRun) {
            out.push_back(model_.scriptRunning() ? 1 : 0);
        } else {
            // A single unmapped address fails the whole request, even when the registers before it
            // were readable.
            return kIllegalAddress;
        }
    }
    return 0;
}

int ModbusRegisters::readBits(bool coils, int start, int count, std::vector<bool>& out) const {
    const int size = coils ? device::SIZE_MODBUS_COILS : device::SIZE_MODBUS_INPUTS;
    if (start + count > size)
        return kIllegalAddress;
    // The states are fetched once for the whole range, so all bits of a reply belong to the same
    // moment.
    const Json io = model_.ioStatus();
    const Json& values = io[coils ? "dout" : "din"];
    for (int i = start; i < start + count; ++i) {
        const Json& v = values.at(std::size_t(i));
        // The model may give a state as a boolean or as a number; any number but 0 counts as on.
        out.push_back(v.is_boolean() ? v.get<bool>() : v.get<int>() != 0);
    }
    return 0;
}

// ---- Writing ----------------------------------------------------------------------------

int ModbusRegisters::writable(int a, const Layout& layout) const {
    // This list must match the branches of writeHolding(): an address accepted here without a
    // branch there would be reported as written while nothing happens.
    const bool known = within(a, device::HR_TIME, device::SIZE_TIME) ||
                       a == device::HR_LOG_CLEAR || isLowStorage(a, layout) ||
                       within(a, device::HR_VARIABLES, device::SIZE_VARIABLES) ||
                       within(a, device::HR_LOCAL_VARIABLES, device::SIZE_LOCAL_VARIABLES) ||
                       a == layout.scriptRun;
    if (!known)
        return kIllegalAddress; // unmapped, or read only (the pulse counters)
    // A locked register exists, so the answer is an illegal value and not an illegal address.
    if (a >= kProtectedFirst && a <= kProtectedLast && !unlocked_)
        return kIllegalValue;
    return 0;
}

// Runs an RPC method on behalf of a write. Whatever the reason for a refusal, the client gets the
// same device failure code; the text of the error goes to the device's log.
int ModbusRegisters::call(const std::string& method, const Json& params) {
    const RpcResult result = methods_.call(method, params);
    if (result.ok)
        return 0;
    model_.note("modbus", Level::Warning, method + " rechazado: " + result.error);
    return kDeviceFailure;
}

// Checks the whole range before touching anything, so an unmapped or locked register at the end of
// a request leaves the earlier ones unchanged. Failures after that point, such as a bad value or a
// refused method, do not undo what was already written.
int ModbusRegisters::writeHolding(int start, const Registers& values) {
    const Layout layout = layoutFor(model_.firmwareVersion());
    const int end = start + int(values.size());
    for (int a = start; a < end; ++a) {
        if (const int code = writable(a, layout))
            return code;
    }
    // Where, not what: the values may be secrets (the unlock value).
    model_.note("modbus", Level::Debug,
                format("Escritura Modbus en %d (%zu registro%s)", start, values.size(),
                       values.size() == 1 ? "" : "s"));
    // The clock goes first and as one group, since a date can be judged only with all its fields.
    // If it is refused, no other register of the request is written.
    if (start < device::HR_TIME + device::SIZE_TIME) {
        if (const int code = setClock(start, values))
            return code;
    }
    for (int a = start; a < end; ++a) {
        const std::uint16_t v = values[std::size_t(a - start)];
        int code = 0;
        if (within(a, device::HR_TIME, device::SIZE_TIME)) {
            continue; // set above, all fields at once
        } else if (a == device::HR_LOG_CLEAR) {
            code = v == device::LOG_ERASE_CONSTANT ? call("clearLog", nullptr) : kIllegalValue;
        } else if (isProtection(a, layout)) {
            // Any value other than the unlocking one locks the registers again. The lock was
            // already tested for the whole request above, so unlocking helps from the next request
            // on, not for registers in this one.
            low_[std::size_t(a)] = v;
            unlocked_ = v == device::MODBUS_CONFIG_UNPROTECTED_CONSTANT;
            model_.note("modbus", Level::Info,
                        unlocked_ ? "Protección de registros levantada"
                                  : "Protección de registros activada");
        } else if (a == layout.otaControl) {
            // Writing the control register starts the update with the URL stored at that moment.
            // The URL must therefore be written earlier, or at lower addresses of the same
            // request: with data at 28 and control at 78, the ascending loop has stored it by now.
            if (v != device::OTA_SOURCE_URL_WIFI && v != kOtaSourceModem) {
                code = kIllegalValue;
            } else {
                low_[std::size_t(a)] = v;
                code = call("startOta", {{"url", otaUrl(layout).toStdString()}});
            }
        } else if (isLowStorage(a, layout)) {
            low_[std::size_t(a)] = v;
        } else if (within(a, device::HR_VARIABLES, device::SIZE_VARIABLES)) {
            // Variables live in the model and not in this class, so they are passed on one
            // register at a time.
            model_.writeVariableRegisters(std::size_t(a - device::HR_VARIABLES), std::span(&v, 1));
        } else if (within(a, device::HR_LOCAL_VARIABLES, device::SIZE_LOCAL_VARIABLES)) {
            locals_[std::size_t(a - device::HR_LOCAL_VARIABLES)] = v;
        } else if (a == layout.scriptRun) {
            // Writing 0 stops the script and 1 resumes it. Reading the same register gives the
            // running state, not the last value written.
            code = v == 0 ? call("scriptStop", nullptr)
                   : v == 1 ? call("scriptResume", nullptr)
                            : kIllegalValue;
        }
        if (code)
            return code;
    }
    return 0;
}

// Merges the written fields with the current clock, turns the result into UTC and sets it through
// the same RPC method for full and partial writes.
int ModbusRegisters::setClock(int start, const Registers& values) {
    // The clock registers hold local time; fields not written keep their current value.
    const auto sys = model_.systemRegisters();
    int fields[device::SIZE_TIME];
    for (int i = 0; i < device::SIZE_TIME; ++i) {
        const int a = device::HR_TIME + i;
        // Writing only the day keeps the current month and year, so 31 is refused during a 30-day
        // month. To move to such a date, the fields must come in one request.
        fields[i] = within(a, start, int(values.size())) ? values[std::size_t(a - start)]
                                                         : sys[std::size_t(sys::kHours + i)];
    }
    // The registers run hour, minute, second, day, month, year, while QDate takes the year first.
    const QDate date(fields[5], fields[4], fields[3]);
    const QTime time(fields[0], fields[1], fields[2]);
    if (!date.isValid() || !time.isValid())
        return kIllegalValue;
    const double zone = model_.timezoneHours();
    // The local time is labelled UTC just for the arithmetic, then the zone is taken off. With
    // zone -3, 22:30 on 31 December becomes 01:30 on 1 January, so day, month and year must be
    // read from the result as well. Rounding to seconds allows for zones such as 5.5 hours.
    const QDateTime utc = QDateTime(date, time, Qt::UTC)
                              .addSecs(-static_cast<qint64>(std::llround(zone * 3600)));
    return call("syncTime", {{"hour", utc.time().hour()},
                             {"minute", utc.time().minute()},
                             {"second", utc.time().second()},
                             {"day", utc.date().day()},
                             {"month", utc.date().month()},
                             {"year", utc.date().year()}});
}

// The range is checked before the first output is switched. The outputs then change one by one, so
// if the third call is refused, the first two keep their new state.
int ModbusRegisters::writeCoils(int start, const std::vector<bool>& states) {
    if (start + int(states.size()) > device::SIZE_MODBUS_COILS)
        return kIllegalAddress;
    for (std::size_t i = 0; i < states.size(); ++i) {
        if (const int code =
                call("setDout", {{"number", start + int(i)}, {"state", states[i] ? 1 : 0}}))
            return code;
    }
    return 0;
}

QString ModbusRegisters::otaUrl(const Layout& layout) const {
    // Low byte first, up to the first zero byte.
    QByteArray url;
    // Undoes the byte order of putText(): 0x7468 and 0x7074 read as "http". Without a zero byte
    // the text ends with the last data register, and if the first byte is zero the URL is empty.
    for (int i = 0; i < device::SIZE_OTA_DATA; ++i) {
        const std::uint16_t v = low_[std::size_t(layout.otaData + i)];
        for (const char c : {char(v & 0xFF), char(v >> 8)}) {
            if (c == '\0')
                return QString::fromUtf8(url);
            url.append(c);
        }
    }
    return QString::fromUtf8(url);
}

} // namespace nodeq_sim
