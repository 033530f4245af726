// DeviceModel: what the firmware writes to its debug console on its own, and the console's
// category commands.

#include "model/device_model.h"
#include "model/text_format.h"

namespace nodeq_sim {
namespace {

using Level = DebugConsole::Level;

// Used when debugLinesPerTick is 0 or less; a call to chatter() then writes one line or none, on
// average 6 lines in 10 calls.
constexpr double kChatterChance = 0.6; // a periodic line per tick

} // namespace

void DeviceModel::debugCommand(const std::string& cmd) {
    console_.command(cmd);
    // Comes after the command, so a command that throws leaves no confirmation.
    note("debug", Level::Info, "Comando aplicado: " + cmd);
}

// Compares each link's status with the last one noted and writes on a difference. A status that
// changes and returns between two calls leaves no trace.
void DeviceModel::noteLinkChanges() {
    if (links_.wifiStatus() != lastWifi_) {
        lastWifi_ = links_.wifiStatus();
        // The level follows lanUp(), not the status number, so a move between two states without
        // LAN is again a warning.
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
    // A positive setting skips the random draw: 3 gives exactly three lines per call.
    if (settings_.debugLinesPerTick > 0) {
        for (int i = 0; i < settings_.debugLinesPerTick; ++i)
            chatterLine();
    } else if (random_.chance(kChatterChance)) {
        chatterLine();
    }
}

void DeviceModel::chatterLine() {
    // 0 to 5 have their own case and 6 falls to default. Case 4 also writes the heap line when no
    // script runs, so that line is more frequent then.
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
        // Bit i stands for input i: inputs 0 and 3 on give DIN=0x0009.
        for (int i = 0; i < device::DIGITAL_INPUT_COUNT; ++i)
            din |= (io_.input(i) ? 1u : 0u) << i;
        for (int i = 0; i < device::DIGITAL_OUTPUT_COUNT; ++i)
            dout |= (io_.output(i) ? 1u : 0u) << i;
        note("io", Level::Debug, format("DIN=0x%04X DOUT=0x%04X", din, dout));
        break;
    }
    case 3:
        // A missing connection is a warning only when the mqtt iface is not 0; otherwise the log's
        // total is shown instead.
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
        // Kept in a local so that the mask tested is the mask printed.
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
