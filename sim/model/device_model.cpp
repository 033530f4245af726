#include "model/device_model.h"

#include "model/value_codec.h"
#include "rpc/params.h"
#include "rpc/rpc_error.h"

#include <QTextStream>
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace nodeq_sim {
namespace {

using Level = DebugConsole::Level;

// Pace of the simulated life, in ticks.
constexpr int kLogEveryTicks = 20;         // a new log entry
constexpr int kBatteryEveryTicks = 15;     // one percent of charge
constexpr std::size_t kDeliverPerTick = 5; // log entries sent while MQTT is connected
constexpr double kChatterChance = 0.6;     // a periodic line on the debug console

// A new device's log: this many entries, spread over the last days, the newest still pending.
constexpr int kSeedLogEntries = 300;
constexpr int kSeedLogPending = 12;
constexpr qint64 kSeedLogSpacingS = 23 * 60;

constexpr int kInstallMs = 1500; // between a complete download and the restart
constexpr int kSaveDelayMs = 250;
constexpr int kStateFormat = 1;
constexpr std::size_t kMaxPasswordLength = device::SIZE_LOGIN * 2;
constexpr std::size_t kMaxVariablesPerRead = 512;

// The system-variable area (indices are the running sum of the registers before each).
namespace sys {
constexpr int kAin = 0, kPulses = 8, kHours = 36, kWeekDay = 42, kUnixUtc = 43, kUnixLocal = 45,
              kSmsParameter = 48, kSlaveError = 51, kModemOn = 53, kModemStatus = 54,
              kModemSignal = 55, kWifiStatus = 56, kWifiSignal = 57, kMqttStatus = 58,
              kPendingLog = 59, kTimeSynced = 61, kLatitude = 62, kLongitude = 64, kAltitude = 66,
              kSpeed = 68, kBatteryPercentage = 70, kBatteryStatus = 71, kEnableCalendars = 73,
              kCalendarPeriod = 74, kTemperature = 75, kLoraOn = 79, kLoraStatus = 80,
              kLoraSnr = 81, kLoraRssi = 82;
} // namespace sys

// Where the simulated device stands.
constexpr double kLatitude = -34.9011, kLongitude = -56.1645, kAltitude = 43.0;

// Variables a device without a running script logs (its built-in telemetry).
struct DemoVariable {
    const char* name;
    int varType;
    double low, high, step;
};
constexpr DemoVariable kDemoVariables[] = {
    {"temp_agua", device::TYPE_FLOAT | device::TYPE_TELEMETRY, 12, 26, 0.6},
    {"nivel_tanque", device::TYPE_UINT | device::TYPE_TELEMETRY, 0, 100, 4},
    {"caudal", device::TYPE_FLOAT | device::TYPE_TELEMETRY, 0, 12, 0.8},
    {"presion", device::TYPE_FLOAT | device::TYPE_TELEMETRY, 1, 4.5, 0.2},
    {"bomba", device::TYPE_INT | device::TYPE_TELEMETRY, 0, 1, 1},
    {"energia_kwh", device::TYPE_ULONG | device::TYPE_TELEMETRY, 0, 1e6, 3},
};

std::string versionText(int version) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04d", version);
    const std::string d = digits;
    return "v" + d.substr(0, 1) + "." + d.substr(1, 1) + "." + d.substr(2);
}

std::string format(const char* pattern, auto... args) {
    char text[256];
    std::snprintf(text, sizeof text, pattern, args...);
    return text;
}

} // namespace

DeviceModel::DeviceModel(DeviceSettings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), random_(settings_.seed),
      links_(settings_.wanModule), io_(settings_.hardware),
      crashLog_(QDateTime::currentSecsSinceEpoch(),
                settings_.firmwareVersion.value_or(device::FIRMWARE_VERSION)),
      console_(settings_.debugBufferBytes), password_(settings_.password.toStdString()),
      firmwareVersion_(settings_.firmwareVersion.value_or(device::FIRMWARE_VERSION)) {
    if (!settings_.stateFile.isEmpty())
        stateFile_ = std::make_unique<StateFile>(settings_.stateFile);
    tickTimer_.setInterval(settings_.tickMs);
    connect(&tickTimer_, &QTimer::timeout, this, &DeviceModel::tick);
    saveTimer_.setSingleShot(true);
    saveTimer_.setInterval(kSaveDelayMs);
    connect(&saveTimer_, &QTimer::timeout, this, &DeviceModel::saveNow);
    connect(&ota_, &OtaUpdater::note, this, [this](const QString& text, bool problem) {
        note("ota", problem ? Level::Warning : Level::Info, text.toStdString());
    });
    connect(&ota_, &OtaUpdater::completed, this, &DeviceModel::onImageDownloaded);
}

DeviceModel::~DeviceModel() = default;

void DeviceModel::start() {
    std::optional<Json> stored;
    if (stateFile_)
        stored = stateFile_->load();
    if (stored)
        restore(*stored);
    else
        seedLog();
    powerOn();
    saveNow();
}

void DeviceModel::restore(const Json& state) {
    config_.restore(state.value("config", Json::object()));
    if (state.contains("password") && state["password"].is_string() &&
        !state["password"].get<std::string>().empty())
        password_ = state["password"].get<std::string>();
    if (!settings_.firmwareVersion && state.contains("firmware_version") &&
        state["firmware_version"].is_number_integer())
        firmwareVersion_ = state["firmware_version"].get<int>();
    bootCount_ = state.value("boot_count", 0);
    log_.restore(state.value("log", Json::array()));
}

Json DeviceModel::snapshot() const {
    return {{"format", kStateFormat},
            {"password", password_},
            {"firmware_version", firmwareVersion_},
            {"boot_count", bootCount_},
            {"config", config_.all()},
            {"log", log_.toJson()}};
}

void DeviceModel::markDirty() {
    if (stateFile_ && !saveTimer_.isActive())
        saveTimer_.start();
}

void DeviceModel::saveNow() {
    saveTimer_.stop();
    if (!stateFile_)
        return;
    QString error;
    if (stateFile_->save(snapshot(), &error)) {
        lastSaveError_.clear();
        return;
    }
    if (error != lastSaveError_) { // once per distinct problem
        QTextStream(stderr) << "nodeq-sim: cannot write state file " << stateFile_->path() << ": "
                            << error << Qt::endl;
    }
    lastSaveError_ = error;
}

void DeviceModel::powerOn() {
    ++bootCount_;
    uptime_.restart();
    clock_.boot();
    links_.boot();
    io_.boot();
    console_.boot();
    ota_.reset();
    script_ = ScriptImage::decode(config_.section("script"));
    slaves_.load(script_);
    lastWifi_ = lastModem_ = lastLora_ = lastMqtt_ = 0;
    note("main", Level::Info,
         "NodeQ firmware " + versionText(firmwareVersion_) + " iniciando (boot #" +
             std::to_string(bootCount_) + ")");
    note("flash", Level::Info, format("Configuración cargada, %zu registros de log", log_.total()));
    note("script", Level::Info,
         scriptRunning() ? format("Script en ejecución (%zu bytes)", script_.programBytes)
                         : std::string("Script detenido"));
    tickTimer_.start();
    markDirty();
}

void DeviceModel::restart(const std::string& why) {
    note("main", Level::Warning, "Reiniciando: " + why);
    restarting_ = true;
    tickTimer_.stop();
    ota_.reset();
    saveNow();
    emit restartBegan();
    QTimer::singleShot(settings_.restartMs, this, [this] {
        powerOn();
        restarting_ = false;
        emit restartEnded();
    });
}

void DeviceModel::note(std::string_view tag, Level level, const std::string& message) {
    console_.write(tag, level, message, uptime_.isValid() ? uptime_.elapsed() : 0);
}

// ---- Access -----------------------------------------------------------------------------

bool DeviceModel::checkPassword(const std::string& password) const {
    if (settings_.rejectLogin || password.size() != password_.size())
        return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < password.size(); ++i)
        diff |= static_cast<unsigned char>(password[i] ^ password_[i]);
    return diff == 0;
}

void DeviceModel::changePassword(const std::string& actual, const std::string& next) {
    if (!checkPassword(actual))
        throw RpcError("La contraseña actual es incorrecta");
    if (next.empty() || next.size() > kMaxPasswordLength)
        throw RpcError("La contraseña nueva debe tener entre 1 y " +
                       std::to_string(kMaxPasswordLength) + " caracteres");
    password_ = next;
    note("config", Level::Info, "Contraseña de acceso cambiada");
    markDirty();
}

// ---- Records ----------------------------------------------------------------------------

bool DeviceModel::scriptRunning() const {
    return config_.flag("script", "run") && script_.hasProgram();
}

int DeviceModel::ledState(int driver) const {
    switch (driver) {
    case device::LED_CONFIG_ON:
        return device::LED_ON;
    case device::LED_CONFIG_WIFI:
        return links_.lanUp()                                          ? device::LED_ON
               : links_.wifiStatus() == device::WIFI_STATUS_CONNECTING ? device::LED_BLINK_FAST
               : links_.wifiStatus() == device::WIFI_STATUS_OFF        ? device::LED_OFF
                                                                       : device::LED_BLINK_SLOW;
    case device::LED_CONFIG_MODEM:
        return links_.modemUp()           ? device::LED_ON
               : links_.modemStatus() > 0 ? device::LED_BLINK_SLOW
               : links_.modemStatus() < 0 ? device::LED_BLINK_FAST
                                          : device::LED_OFF;
    case device::LED_CONFIG_MQTT:
        return links_.mqttConnected()                                  ? device::LED_BLIP
               : links_.mqttStatus() == device::MQTT_STATUS_CONNECTING ? device::LED_BLINK_FAST
                                                                       : device::LED_OFF;
    case device::LED_CONFIG_SCRIPT:
        return scriptRunning() ? device::LED_BLINK_SLOW : device::LED_OFF;
    case device::LED_CONFIG_LORA:
        return links_.loraJoined()                                       ? device::LED_DOUBLE_BLIP
               : links_.loraStatus() == device::LORA_STATUS_JOIN_TIMEOUT ? device::LED_BLINK_SLOW
               : links_.loraStatus() > 0                                 ? device::LED_BLINK_FAST
                                                                         : device::LED_OFF;
    default:
        return device::LED_OFF;
    }
}

Json DeviceModel::status() const {
    const int green = static_cast<int>(config_.number("io", "green_led"));
    const int red = static_cast<int>(config_.number("io", "red_led"));
    const Hardware& hw = settings_.hardware;
    return {
        {"model", hw.model},
        {"version", firmwareVersion_},
        {"module", {{"ext0", hw.ext0}, {"ext1", hw.ext1}}},
        {"battery",
         {{"percentage", battery_},
          {"status",
           battery_ < 100 ? device::BATTERY_STATUS_CHARGING : device::BATTERY_STATUS_CHARGED}}},
        {"time",
         {{"ts", DeviceClock::displayText(clock_.nowUtc(), timezoneHours()).toStdString()},
          {"synced", clock_.synced()},
          {"sync_source", static_cast<int>(clock_.source())}}},
        {"io",
         {{"green_led_state", ledState(green)},
          {"red_led_state", ledState(red)},
          {"green_led_config", green},
          {"red_led_config", red}}},
        {"mqtt_status", links_.mqttStatus()},
        {"script_running", scriptRunning()},
        {"info_sta", links_.infoSta()},
        {"info_modem", links_.infoModem()},
        {"uptime", uptime_.elapsed() / 1000},
    };
}

Json DeviceModel::ioStatus() const {
    return io_.status(static_cast<int>(config_.number("io", "analog_inputs_type")));
}

double DeviceModel::internalTemperature() const {
    return 31.5 + std::sin(static_cast<double>(ticks_) / 40.0) * 2.0;
}

// ---- Configuration and control ------------------------------------------------------------

void DeviceModel::writeConfig(const Json& wrapper) {
    const std::vector<std::string> written = config_.write(wrapper);
    for (const std::string& key : written) {
        note("config", Level::Info, "Configuración guardada: " + key);
        if (key == "script") {
            script_ = ScriptImage::decode(config_.section("script"));
            slaves_.load(script_);
            note("script", Level::Info,
                 format("Script actualizado: %zu bytes de programa, %zu esclavos, %s",
                        script_.programBytes, script_.slaves.size(),
                        scriptRunning() ? "en ejecución" : "detenido"));
        }
    }
    markDirty();
}

void DeviceModel::setOutput(std::uint64_t number, std::uint64_t state) {
    io_.setOutput(number, state);
    note("io", Level::Info,
         format("OUT%llu %s", static_cast<unsigned long long>(number), state ? "ON" : "OFF"));
}

void DeviceModel::stopScript() {
    config_.setScriptRun(false);
    note("script", Level::Info, "Script detenido por comando");
    markDirty();
}

void DeviceModel::resumeScript() {
    if (!script_.hasProgram())
        throw RpcError("No hay un script cargado en el equipo");
    config_.setScriptRun(true);
    note("script", Level::Info, "Script reanudado por comando");
    markDirty();
}

void DeviceModel::syncTime(const QDateTime& utc) {
    clock_.setManual(utc);
    note("ntp", Level::Info,
         "Hora fijada manualmente: " +
             utc.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString() + " UTC");
}

// ---- Logs -------------------------------------------------------------------------------

void DeviceModel::clearLog() {
    log_.clear();
    note("log", Level::Warning, "Log borrado");
    markDirty();
}

void DeviceModel::importLog(bool reset, std::vector<LogEntry> entries) {
    const std::size_t count = entries.size();
    log_.import(reset, std::move(entries));
    note("log", Level::Info,
         format("Importados %zu registros%s; total %zu", count, reset ? " (log reiniciado)" : "",
                log_.total()));
    markDirty();
}

void DeviceModel::resendLog(std::uint64_t count) {
    log_.markPending(count);
    note("log", Level::Info,
         format("%llu registros marcados como pendientes; pendientes: %zu",
                static_cast<unsigned long long>(count), log_.pending()));
    markDirty();
}

void DeviceModel::seedLog() {
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (int i = 0; i < kSeedLogEntries; ++i) {
        const DemoVariable& v = kDemoVariables[random_.between(0, std::size(kDemoVariables) - 1)];
        double& value = sampleValues_.try_emplace(v.name, (v.low + v.high) / 2).first->second;
        value = std::clamp(value + random_.uniform(-v.step, v.step), v.low, v.high);
        const ValueKind kind = kindOfType(v.varType);
        const double shown = kind == ValueKind::Float32 ? value : std::round(value);
        log_.append({v.name, v.varType, encodeRaw(kind, shown),
                     now - (kSeedLogEntries - i) * kSeedLogSpacingS + random_.between(0, 300),
                     i >= kSeedLogEntries - kSeedLogPending});
    }
}

void DeviceModel::appendLogSample() {
    const qint64 now = clock_.unixSeconds();
    if (scriptRunning()) {
        // The running script reports its named variables: move one and log it.
        std::vector<const NamedRecord*> candidates;
        for (const NamedRecord& r : script_.named) {
            if (r.length == 1 && kindOfType(r.varType) != ValueKind::Unknown &&
                r.address + registersOf(kindOfType(r.varType)) <= device::SIZE_VARIABLES)
                candidates.push_back(&r);
        }
        if (!candidates.empty()) {
            const NamedRecord& r = *candidates[random_.between(0, candidates.size() - 1)];
            const ValueKind kind = kindOfType(r.varType);
            const double old =
                readValue(variables_.registers(), r.address, r.varType, {}).value_or(0);
            const double next = kind == ValueKind::Float32 ? old + random_.uniform(-1, 1)
                                : kind == ValueKind::UInt16 || kind == ValueKind::UInt32
                                    ? std::max(0.0, old + random_.between(-2, 3))
                                    : old + random_.between(-2, 2);
            variables_.write(r.address, r.varType, next, std::nullopt);
            log_.append(
                {r.name, r.varType, readRaw(variables_.registers(), r.address, kind), now, true});
            markDirty();
            return;
        }
    }
    const DemoVariable& v = kDemoVariables[random_.between(0, std::size(kDemoVariables) - 1)];
    double& value = sampleValues_.try_emplace(v.name, (v.low + v.high) / 2).first->second;
    value = std::clamp(value + random_.uniform(-v.step, v.step), v.low, v.high);
    const ValueKind kind = kindOfType(v.varType);
    log_.append({v.name, v.varType,
                 encodeRaw(kind, kind == ValueKind::Float32 ? value : std::round(value)), now,
                 true});
    markDirty();
}

void DeviceModel::debugCommand(const std::string& cmd) {
    console_.command(cmd);
    note("debug", Level::Info, "Comando aplicado: " + cmd);
}

// ---- Variables --------------------------------------------------------------------------

std::array<std::uint16_t, DeviceModel::kSystemAreaSize> DeviceModel::systemRegisters() const {
    std::array<std::uint16_t, kSystemAreaSize> r{};
    const auto put = [&r](int index, ValueKind kind, double value) {
        writeRaw(r, index, kind, encodeRaw(kind, value));
    };
    for (int i = 0; i < device::ANALOG_INPUT_COUNT; ++i)
        put(sys::kAin + i, ValueKind::Int16, io_.analog(i));
    for (int i = 0; i < device::DIGITAL_INPUT_COUNT; ++i)
        put(sys::kPulses + 2 * i, ValueKind::UInt32, io_.pulses(i));
    const QDateTime utc = clock_.nowUtc();
    const QDateTime local = utc.addSecs(static_cast<qint64>(std::llround(timezoneHours() * 3600)));
    const QDate d = local.date();
    const QTime t = local.time();
    const int clockFields[] = {t.hour(), t.minute(), t.second(), d.day(), d.month(), d.year()};
    for (int i = 0; i < 6; ++i)
        put(sys::kHours + i, ValueKind::Int16, clockFields[i]);
    put(sys::kWeekDay, ValueKind::Int16, d.dayOfWeek() % 7); // 0 is Sunday
    put(sys::kUnixUtc, ValueKind::UInt32, static_cast<double>(utc.toSecsSinceEpoch()));
    put(sys::kUnixLocal, ValueKind::UInt32,
        static_cast<double>(utc.toSecsSinceEpoch() + std::llround(timezoneHours() * 3600)));
    put(sys::kSmsParameter, ValueKind::Float32, 0);
    put(sys::kSlaveError, ValueKind::UInt32, slaves_.errorMask());
    put(sys::kModemOn, ValueKind::Int16, links_.modemStatus() > 0 ? 1 : 0);
    put(sys::kModemStatus, ValueKind::Int16, links_.modemStatus());
    put(sys::kModemSignal, ValueKind::Int16, links_.modemSignal());
    put(sys::kWifiStatus, ValueKind::Int16, links_.wifiStatus());
    put(sys::kWifiSignal, ValueKind::Int16, links_.wifiSignal());
    put(sys::kMqttStatus, ValueKind::Int16, links_.mqttStatus());
    put(sys::kPendingLog, ValueKind::UInt32, static_cast<double>(log_.pending()));
    put(sys::kTimeSynced, ValueKind::Int16, clock_.synced() ? 1 : 0);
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
    const auto system = systemRegisters();
    Json values = Json::array();
    for (const Json& v : vars) {
        const std::uint64_t address = unsignedParam(v, "address", 0xFFFF);
        const int varType = static_cast<int>(unsignedParam(v, "varType", 255));
        const std::optional<Json> systemFlag = optionalMember(v, "system");
        const bool isSystem = systemFlag && asBool(*systemFlag, "system");
        std::optional<std::uint64_t> bit;
        if (const std::optional<Json> b = optionalMember(v, "bit"))
            bit = asUnsigned(*b, "bit", 31);
        const std::optional<double> value =
            isSystem ? readValue(system, address, varType, bit)
                     : readValue(variables_.registers(), address, varType, bit);
        values.push_back(value ? Json(*value) : Json(nullptr));
    }
    return values;
}

void DeviceModel::writeVariable(std::uint64_t address, int varType, double value,
                                std::optional<std::uint64_t> bit) {
    variables_.write(address, varType, value, bit);
    note("script", Level::Debug,
         format("Variable %llu escrita desde el configurador",
                static_cast<unsigned long long>(address)));
}

// ---- Firmware update --------------------------------------------------------------------

void DeviceModel::onImageDownloaded(const QByteArray& imageStart, qint64 size, bool bridgeImage) {
    if (bridgeImage) {
        note("ota", Level::Info,
             format("Imagen de %lld bytes enviada al módulo bridge Ethernet",
                    static_cast<long long>(size)));
        QTimer::singleShot(kInstallMs, this,
                           [this] { restart("el módulo de red se está actualizando"); });
        return;
    }
    installing_ = OtaUpdater::headerVersion(imageStart);
    note("ota", Level::Info,
         installing_ ? "Instalando firmware " + versionText(*installing_)
                     : std::string("Imagen sin cabecera de versión: se instala sin cambiar la "
                                   "versión"));
    QTimer::singleShot(kInstallMs, this, [this] {
        if (installing_) {
            if (*installing_ != firmwareVersion_)
                bootCount_ = 0; // boots are counted per firmware build
            firmwareVersion_ = *installing_;
            installing_.reset();
        }
        markDirty();
        restart("firmware actualizado");
    });
}

// ---- Simulation step --------------------------------------------------------------------

void DeviceModel::tick() {
    if (restarting_)
        return;
    ++ticks_;
    links_.tick(config_, random_);
    noteLinkChanges();

    const int ntpIface = static_cast<int>(config_.number("ntp", "iface"));
    if (clock_.source() == DeviceClock::None && ntpIface != 0 &&
        links_.interfaceUp(ntpIface, config_)) {
        clock_.syncNtp();
        note("ntp", Level::Info, "Hora sincronizada con " + config_.text("ntp", "server"));
    }

    io_.tick(random_, static_cast<int>(config_.number("io", "analog_inputs_type")));
    slaves_.tick(random_, scriptRunning());
    if (ticks_ % kBatteryEveryTicks == 0 && battery_ < 100)
        ++battery_;
    if (ticks_ % kLogEveryTicks == 0)
        appendLogSample();
    if (links_.mqttConnected() && log_.deliver(kDeliverPerTick) > 0)
        markDirty();
    chatter();
}

void DeviceModel::noteLinkChanges() {
    if (links_.wifiStatus() != lastWifi_) {
        lastWifi_ = links_.wifiStatus();
        note("rtu-wifi", links_.lanUp() ? Level::Info : Level::Warning,
             format("Estado LAN: %d", lastWifi_));
    }
    if (links_.modemStatus() != lastModem_) {
        lastModem_ = links_.modemStatus();
        note("modem", Level::Info, format("Estado del módem: %d", lastModem_));
    }
    if (links_.loraStatus() != lastLora_) {
        lastLora_ = links_.loraStatus();
        note("lora", lastLora_ == device::LORA_STATUS_JOIN_TIMEOUT ? Level::Error : Level::Info,
             format("Estado LoRa: %d", lastLora_));
    }
    if (links_.mqttStatus() != lastMqtt_) {
        lastMqtt_ = links_.mqttStatus();
        note("mqtt", links_.mqttConnected() ? Level::Info : Level::Warning,
             format("Estado MQTT: %d", lastMqtt_));
    }
}

void DeviceModel::chatter() {
    if (!random_.chance(kChatterChance))
        return;
    switch (random_.between(0, 6)) {
    case 0:
        note("periodic_updates", Level::Debug,
             format("bat=%d%% temp=%.1fC uptime=%llds", battery_, internalTemperature(),
                    static_cast<long long>(uptime_.elapsed() / 1000)));
        break;
    case 1:
        note("adc", Level::Debug, format("AIN0=%d AIN1=%d", io_.analog(0), io_.analog(1)));
        break;
    case 2: {
        unsigned din = 0, dout = 0;
        for (int i = 0; i < device::DIGITAL_INPUT_COUNT; ++i)
            din |= (io_.input(i) ? 1u : 0u) << i;
        for (int i = 0; i < device::DIGITAL_OUTPUT_COUNT; ++i)
            dout |= (io_.output(i) ? 1u : 0u) << i;
        note("io", Level::Debug, format("DIN=0x%04X DOUT=0x%04X", din, dout));
        break;
    }
    case 3:
        if (links_.mqttConnected())
            note("mqtt", Level::Info,
                 format("Telemetría publicada, %zu pendientes", log_.pending()));
        else if (config_.number("mqtt", "iface") != 0)
            note("mqtt", Level::Warning, "Sin conexión con el broker");
        else
            note("log", Level::Debug, format("%zu registros en el log", log_.total()));
        break;
    case 4:
        if (scriptRunning())
            note("script", Level::Debug, format("Ciclo de script: %d ms", random_.between(2, 9)));
        else
            note("main", Level::Debug,
                 format("Heap libre: %d bytes", random_.between(86000, 99000)));
        break;
    case 5: {
        const std::uint32_t errors = slaves_.errorMask();
        if (errors != 0)
            note("master", Level::Error, format("Esclavos sin respuesta: 0x%08X", errors));
        else
            note("i2c", Level::Debug, "RTC leído");
        break;
    }
    default:
        note("main", Level::Debug, format("Heap libre: %d bytes", random_.between(86000, 99000)));
        break;
    }
}

} // namespace nodeq_sim
