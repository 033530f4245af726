/*
 * Runs a simulated device: its stored state, its boots and restarts, and a periodic tick that
 * moves links, clock, inputs, slaves, battery and log along. start() loads or seeds the state and
 * then calls powerOn(), which resets the volatile parts and starts the ticks. restart() stops the
 * ticks, saves, and powers on again after a delay, with signals at both ends; restartNetwork()
 * does the like for the network alone. Changes worth keeping call markDirty(), which gathers them
 * into one delayed write of snapshot().
 */
#include "model/device_model.h"

#include "model/text_format.h"
#include "rpc/rpc_error.h"

#include <QTextStream>
#include <cmath>

namespace nodeq_sim {
namespace {

using Level = DebugConsole::Level;

// Pace of the simulated life, in ticks.
constexpr int kLogEveryTicks = 20;         // a new log entry
constexpr int kBatteryEveryTicks = 15;     // one percent of charge
constexpr std::size_t kDeliverPerTick = 5; // log entries sent while MQTT is connected
constexpr int kNewDeviceBattery = 76;      // percent at power-on

constexpr int kSaveDelayMs = 250;
constexpr int kStateFormat = 1;
// Compared with std::string::size(), so the limit counts bytes: an "ñ" in UTF-8 takes two.
constexpr std::size_t kMaxPasswordLength = device::SIZE_LOGIN * 2;

} // namespace

// The initialisers read settings_, because the parameter has been moved from; settings_ must
// therefore be declared before the members that use it, as members are initialised in declaration
// order. Timers are set up here but not started, so nothing moves until start().
DeviceModel::DeviceModel(DeviceSettings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), random_(settings_.seed),
      links_(settings_.wanModule, settings_.wanDetectTicks), io_(settings_.hardware),
      crashLog_(QDateTime::currentSecsSinceEpoch(),
                settings_.firmwareVersion.value_or(device::FIRMWARE_VERSION)),
      console_(settings_.debugBufferBytes), ota_(settings_.otaRetryPauseMs, settings_.otaRateKibps),
      password_(settings_.password.toStdString()),
      firmwareVersion_(settings_.firmwareVersion.value_or(device::FIRMWARE_VERSION)),
      battery_(settings_.batteryLevel.value_or(kNewDeviceBattery)) {
    // Without a file name stateFile_ stays null, and markDirty() and saveNow() then do nothing.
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

// Later steps override earlier ones: the log and crash log asked for in the settings replace what
// was restored. The crash log preset comes after restore() because it uses firmwareVersion_, which
// the stored state may have changed. The closing save writes the new boot count at once.
void DeviceModel::start() {
    std::optional<Json> stored;
    if (stateFile_)
        stored = stateFile_->load();
    if (stored)
        restore(*stored);
    else
        seedLog(kNewDeviceLogEntries);
    if (settings_.logEntries) {
        // The capacity is never set below kCapacity, and a larger request raises it so that the
        // seeded entries fit.
        log_.setCapacity(std::max<std::size_t>(EventLog::kCapacity, *settings_.logEntries));
        log_.clear();
        seedLog(*settings_.logEntries);
    }
    if (!settings_.crashLogPreset.empty())
        crashLog_ = CrashLog::preset(settings_.crashLogPreset, QDateTime::currentSecsSinceEpoch(),
                                     firmwareVersion_);
    links_.setSimCardStatus(settings_.simCardStatus);
    powerOn();
    saveNow();
}

// `state` must be a JSON object: value() supplies a default for a missing member but throws when
// called on another type. An empty stored password is passed over, leaving the one from the
// settings.
void DeviceModel::restore(const Json& state) {
    config_.restore(state.value("config", Json::object()));
    if (state.contains("password") && state["password"].is_string() &&
        !state["password"].get<std::string>().empty())
        password_ = state["password"].get<std::string>();
    // A version given in the settings wins over the stored one, which counts just when the
    // settings name none.
    if (!settings_.firmwareVersion && state.contains("firmware_version") &&
        state["firmware_version"].is_number_integer())
        firmwareVersion_ = state["firmware_version"].get<int>();
    bootCount_ = state.value("boot_count", 0);
    log_.restore(state.value("log", Json::array()));
    crashLog_.restore(state.value("crash_log", Json()));
}

// The member names are those restore() looks up, so renaming one on a single side loses that value
// at the next start. Battery, clock, links and uptime are not kept. The decoded script is left out
// too, since powerOn() rebuilds it from the configuration.
Json DeviceModel::snapshot() const {
    return {{"format", kStateFormat},
            {"password", password_},
            {"firmware_version", firmwareVersion_},
            {"boot_count", bootCount_},
            {"config", config_.all()},
            {"log", log_.toJson()},
            {"crash_log", crashLog_.toJson()}};
}

// A running timer is left alone, not restarted, so a steady stream of changes cannot put the write
// off forever. Changes at 0 and 200 ms go out together at about 250 ms.
void DeviceModel::markDirty() {
    if (stateFile_ && !saveTimer_.isActive())
        saveTimer_.start();
}

// Writes at once and cancels the pending delayed save, which would only repeat the work. A failed
// write is not retried by itself; the next change or restart tries again.
void DeviceModel::saveNow() {
    saveTimer_.stop();
    if (!stateFile_)
        return;
    QString error;
    // Success forgets the last error, so the same problem is reported again if it comes back
    // later.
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

// Serves the first start and every later restart. Configuration, password, log and battery charge
// carry over. The uptime and the console must be reset before the first note: notes are stamped
// with the uptime, and console_.boot() empties the buffer, which would wipe lines written earlier.
void DeviceModel::powerOn() {
    ++bootCount_;
    uptime_.restart();
    clock_.boot();
    links_.boot();
    io_.boot();
    console_.boot();
    ota_.reset();
    // Decoded before slaves_.load() and scriptRunning(), which both work from script_.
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

// Saves directly, so changes still waiting for the delayed write are on disk before the device
// goes down. restarting_ is set before restartBegan, so that slots already see the device as down.
void DeviceModel::restart(const std::string& why) {
    note("main", Level::Warning, "Reiniciando: " + why);
    restarting_ = true;
    tickTimer_.stop();
    ota_.reset();
    saveNow();
    emit restartBegan();
    QTimer::singleShot(settings_.restartMs, this, [this] {
        // Power-on comes first and the signal last: whoever handles restartEnded finds a booted
        // device with its flags cleared.
        powerOn();
        restarting_ = false;
        networkRestarting_ = false;
        emit restartEnded();
    });
}

// Restarts the network while the ticks go on. The call is ignored while either kind of restart is
// running, so at most one timer of this kind is pending.
void DeviceModel::restartNetwork(const std::string& why) {
    if (restarting_ || networkRestarting_)
        return;
    note("rtu-wifi", Level::Warning, "Reiniciando el módulo de red: " + why);
    networkRestarting_ = true;
    links_.holdLan(true);
    emit networkRestartBegan();
    QTimer::singleShot(settings_.restartMs, this, [this] {
        networkRestarting_ = false;
        // Released before the early return, or the LAN would stay held after the device's own
        // restart. With a restart time of 3 s, a network restart at 0 s and a device restart at 1
        // s, this runs at 3 s, finds restarting_ set and leaves the closing signal to the device
        // restart at 4 s.
        links_.holdLan(false);
        if (restarting_)
            return; // the whole device restarts meanwhile; its power-on brings the LAN back
        note("rtu-wifi", Level::Info, "Módulo de red reiniciado");
        emit networkRestartEnded();
    });
}

void DeviceModel::note(std::string_view tag, Level level, const std::string& message) {
    // Before the first power-on the uptime timer is not valid yet, and lines are stamped 0.
    console_.write(tag, level, message, uptime_.isValid() ? uptime_.elapsed() : 0);
}

// ---- Access -----------------------------------------------------------------------------

bool DeviceModel::checkPassword(const std::string& password) const {
    // rejectLogin makes every check fail, which also blocks changePassword(). Equal lengths are
    // required by the loop below, which uses one index for both strings.
    if (settings_.rejectLogin || password.size() != password_.size())
        return false;
    // Collects the differing bits of all bytes, so the loop runs to the end wherever the first
    // mismatch is. For 'a' against 'c', 0x61 ^ 0x63 leaves 0x02 in diff, and later equal bytes
    // cannot clear it.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < password.size(); ++i)
        diff |= static_cast<unsigned char>(password[i] ^ password_[i]);
    return diff == 0;
}

// The current password is checked first, so a wrong one is reported even when the new one is
// unacceptable too.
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
    // The run flag alone is not enough: a configuration may say run while holding no program. As
    // the flag is part of the saved configuration, a stopped script stays stopped after a restart.
    return config_.flag("script", "run") && script_.hasProgram();
}

// `driver` is the configured source of an LED, not its colour; status() calls this for green and
// red alike. The tests in each chain run in order of precedence, and an unknown source leaves the
// LED off.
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
        // Once the modem is not up, the sign of its status decides: positive blinks slowly,
        // negative fast, zero is off.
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
        // The timeout is tested ahead of the general "> 0", which would otherwise claim it if its
        // code is positive.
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
    // The complete answer is built first and the settings then overwrite or remove parts of it.
    // The battery status follows the charge: 99 reads as charging, 100 as charged.
    Json s = {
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
    if (settings_.batteryStatus)
        s["battery"]["status"] = *settings_.batteryStatus;
    if (settings_.wanWithoutStatus)
        s["info_modem"].erase("status");
    for (const std::string& member : settings_.statusOmitted) {
        // sync_source sits inside "time" and needs its own case. Other names remove a whole
        // top-level member, so "battery" takes percentage and status with it; a name that is not
        // there changes nothing.
        if (member == "sync_source")
            s["time"].erase("sync_source");
        else
            s.erase(member);
    }
    return s;
}

Json DeviceModel::ioStatus() const {
    return io_.status(static_cast<int>(config_.number("io", "analog_inputs_type")));
}

double DeviceModel::internalTemperature() const {
    // Swings between 29.5 and 33.5 around 31.5, one full wave taking about 251 ticks (2π × 40).
    return 31.5 + std::sin(static_cast<double>(ticks_) / 40.0) * 2.0;
}

// ---- Configuration and control ------------------------------------------------------------

Json DeviceModel::readConfig(const std::string& module) {
    // The flag is read and cleared in one step, so with wifiRereadFails set just the first read of
    // "wifi" after a LAN write fails and the next one succeeds. The module name is tested first,
    // so reads of other modules do not use up the flag.
    if (module == "wifi" && std::exchange(lanJustWritten_, false) && settings_.wifiRereadFails)
        throw RpcError("Sin respuesta del módulo de red (reconfigurándose)");
    return config_.readModule(module);
}

// ConfigStore::write() refuses a bad wrapper as a whole by throwing, so nothing below runs for a
// rejected write.
void DeviceModel::writeConfig(const Json& wrapper) {
    const std::vector<std::string> written = config_.write(wrapper);
    for (const std::string& key : written) {
        if (key == "wifi_ap" || key == "wifi_sta")
            lanJustWritten_ = true;
        note("config", Level::Info, "Configuración guardada: " + key);
        if (key == "script") {
            // script_ is a decoded copy of this section and the slaves are loaded from it; without
            // both steps the old program would seem to run on until the next power-on.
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

// Clears just the run flag. The program stays loaded, which is what lets resumeScript() start it
// again.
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

// A manual time also keeps NTP away until the next boot, because tick() synchronises only while
// the clock has no source. No save is needed, as the clock is not part of the snapshot.
void DeviceModel::syncTime(const QDateTime& utc) {
    clock_.setManual(utc);
    note("ntp", Level::Info,
         "Hora fijada manualmente: " +
             utc.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString() + " UTC");
}

// ---- Firmware update --------------------------------------------------------------------

void DeviceModel::onImageDownloaded(const QByteArray& imageStart, qint64 size, bool bridgeImage) {
    // An image for the bridge restarts the network alone after the install time; firmware version
    // and boot count stay as they are.
    if (bridgeImage) {
        note("ota", Level::Info,
             format("Imagen de %lld bytes enviada al módulo bridge Ethernet",
                    static_cast<long long>(size)));
        QTimer::singleShot(settings_.installMs, this,
                           [this] { restartNetwork("el módulo de red se está actualizando"); });
        return;
    }
    // Held in a member until the install timer fires. An image without a version header leaves it
    // empty, and the device then restarts with its version and boot count unchanged.
    installing_ = OtaUpdater::headerVersion(imageStart);
    note("ota", Level::Info,
         installing_ ? "Instalando firmware " + versionText(*installing_)
                     : std::string("Imagen sin cabecera de versión: se instala sin cambiar la "
                                   "versión"));
    QTimer::singleShot(settings_.installMs, this, [this] {
        if (installing_) {
            // powerOn() adds one afterwards: from boot 7, another version comes up as boot 1, the
            // same version as boot 8.
            if (*installing_ != firmwareVersion_)
                bootCount_ = 0; // boots are counted per firmware build
            // Must be set before restart(), which saves the state at once and later announces this
            // version at power-on.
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
    // Not reset at power-on, so the intervals counted in ticks run on across restarts.
    ++ticks_;
    // The links move first, because the NTP sync and the log delivery below depend on their new
    // state.
    links_.tick(config_, random_);
    noteLinkChanges();

    const int ntpIface = static_cast<int>(config_.number("ntp", "iface"));
    // Synchronises once per boot, on the first tick that finds the chosen interface up; interface
    // 0 turns NTP off.
    if (clock_.source() == DeviceClock::None && ntpIface != 0 &&
        links_.interfaceUp(ntpIface, config_)) {
        clock_.syncNtp();
        note("ntp", Level::Info, "Hora sincronizada con " + config_.text("ntp", "server"));
    }

    io_.tick(random_, static_cast<int>(config_.number("io", "analog_inputs_type")));
    slaves_.tick(random_, scriptRunning());
    // Without power (a reported status other than charging) the charge holds.
    const bool charging =
        !settings_.batteryStatus || *settings_.batteryStatus == device::BATTERY_STATUS_CHARGING;
    // One percent every 15 ticks: from 76 to 100 takes 24 steps, about 360 ticks.
    if (charging && ticks_ % kBatteryEveryTicks == 0 && battery_ < 100)
        ++battery_;
    if (ticks_ % kLogEveryTicks == 0)
        appendLogSample();
    // Runs after the new sample, which can thus go out in the same tick. Ticks that deliver
    // nothing cause no write; a backlog of 100 entries needs at least 20 ticks at 5 each.
    if (links_.mqttConnected() && log_.deliver(kDeliverPerTick) > 0)
        markDirty();
    chatter();
}

} // namespace nodeq_sim
