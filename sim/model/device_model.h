#pragma once

#include "model/config_store.h"
#include "model/crash_log.h"
#include "model/debug_console.h"
#include "model/device_clock.h"
#include "model/device_settings.h"
#include "model/event_log.h"
#include "model/io_state.h"
#include "model/links.h"
#include "model/ota_updater.h"
#include "model/random.h"
#include "model/script_image.h"
#include "model/slave_monitor.h"
#include "model/state_file.h"
#include "model/variable_area.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <array>
#include <map>
#include <memory>

namespace nodeq_sim {

// One simulated NodeQ: its settings, live state, logs and storage. Front ends reach it only
// through the RPC method table (rpc/device_methods.cpp), which calls the operations below.
class DeviceModel : public QObject {
    Q_OBJECT
public:
    // Registers of the system-variable area that scripts and the variable viewer read by
    // system index.
    static constexpr int kSystemAreaSize = 115;
    // Entries in a new device's log.
    static constexpr int kNewDeviceLogEntries = 300;

    explicit DeviceModel(DeviceSettings settings, QObject* parent = nullptr);
    ~DeviceModel() override;

    // Loads the state file (std::runtime_error when it is unreadable) and powers on.
    void start();
    // Writes the state file now (at exit, and after changes).
    void saveNow();

    bool restarting() const { return restarting_; }
    // The network module (LAN: Wi-Fi/Ethernet bridge) restarts on its own after a bridge
    // image; the rest of the device keeps running.
    bool networkRestarting() const { return networkRestarting_; }
    int firmwareVersion() const { return firmwareVersion_; }
    qint64 uptimeMs() const { return uptime_.elapsed(); }

    // Access.
    bool checkPassword(const std::string& password) const;
    void changePassword(const std::string& actual, const std::string& next);

    // Records.
    Json status() const;
    Json ioStatus() const;
    Json slavesMap() const { return slaves_.map(); }

    // Configuration.
    Json readConfig(const std::string& module);
    void writeConfig(const Json& wrapper);

    // Control.
    void setOutput(std::uint64_t number, std::uint64_t state);
    void stopScript();
    void resumeScript();
    bool scriptRunning() const;
    void syncTime(const QDateTime& utc);

    // Logs.
    const EventLog& log() const { return log_; }
    double timezoneHours() const { return config_.number("ntp", "timezone"); }
    void clearLog();
    void importLog(bool reset, std::vector<LogEntry> entries);
    void resendLog(std::uint64_t count);
    const CrashLog& crashLog() const { return crashLog_; }
    int bootCount() const { return bootCount_; }

    // Debugging.
    DebugConsole::Chunk readDebug(std::uint32_t cursor) const { return console_.read(cursor); }
    void debugCommand(const std::string& cmd);
    Json readVariables(const Json& vars) const;
    void writeVariable(std::uint64_t address, int varType, double value,
                       std::optional<std::uint64_t> bit);
    std::array<std::uint16_t, kSystemAreaSize> systemRegisters() const;
    // The script variable area as raw registers (Modbus access).
    std::span<const std::uint16_t> variableRegisters() const { return variables_.registers(); }
    // Throws RpcError when the registers do not fit in the area.
    void writeVariableRegisters(std::size_t first, std::span<const std::uint16_t> values);

    // Firmware update.
    void startOta(const QString& url) { ota_.start(url); }
    Json otaStatus() const { return ota_.status(); }

    // A line on the debug console, stamped with the uptime.
    void note(std::string_view tag, DebugConsole::Level level, const std::string& message);

signals:
    // The device went silent for a restart, and is back (all sessions are gone).
    void restartBegan();
    void restartEnded();
    // The network module went down for its restart, and is back. The front ends reached over
    // the LAN (HTTP, Modbus TCP) drop their connections and stop listening meanwhile;
    // sessions (tokens) survive.
    void networkRestartBegan();
    void networkRestartEnded();

private:
    void powerOn();
    void tick();
    void restart(const std::string& why);
    void restartNetwork(const std::string& why);
    void onImageDownloaded(const QByteArray& imageStart, qint64 size, bool bridgeImage);
    void markDirty();
    Json snapshot() const;
    void restore(const Json& state);
    void seedLog(int count);
    void appendLogSample();
    void chatter();
    void chatterLine();
    void noteLinkChanges();
    int ledState(int driver) const;
    double internalTemperature() const;

    DeviceSettings settings_;
    Random random_;
    ConfigStore config_;
    DeviceClock clock_;
    Links links_;
    IoState io_;
    ScriptImage script_;
    SlaveMonitor slaves_;
    EventLog log_;
    CrashLog crashLog_;
    DebugConsole console_;
    VariableArea variables_;
    OtaUpdater ota_;
    std::unique_ptr<StateFile> stateFile_;

    std::string password_;
    int firmwareVersion_;
    int bootCount_ = 0;
    QElapsedTimer uptime_;
    bool restarting_ = false;
    bool networkRestarting_ = false;
    std::optional<int> installing_; // version being installed until the restart
    bool lanJustWritten_ = false;   // a LAN write not read back yet
    int battery_;
    qint64 ticks_ = 0;
    std::map<std::string, double> sampleValues_; // last value of each logged demo variable
    int lastWifi_ = 0, lastModem_ = 0, lastLora_ = 0, lastMqtt_ = 0;

    QTimer tickTimer_;
    QTimer saveTimer_;
    QString lastSaveError_;
};

} // namespace nodeq_sim
