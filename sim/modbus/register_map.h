#pragma once

#include "modbus/modbus_faults.h"

#include <QByteArray>
#include <QObject>
#include <array>
#include <cstdint>
#include <device/device_constants.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace nodeq_sim {

class DeviceModel;
class MethodTable;

// The device's Modbus data model, shared by the TCP and RTU front ends: it turns one request
// PDU (function code and data) into its answer PDU.
//
// Input registers 0-163 follow the device's status; holding registers serve the clock
// (0-5), the log erase register (6), the firmware download registers, the protection
// register(s), the script variables (1000-2999), the function locals (3000-3255), the pulse
// counters (3256-3283, read only) and the script-run register. Where the firmware download,
// protection and script-run registers sit depends on the running firmware version, as on
// the real units. Registers 3000-20626 are write-protected until the protection register is
// written the unlock value; other configuration registers are not served (exception 2).
// Actions (script stop and resume, download, clock, log erase, outputs) go through the
// RPC method table.
class ModbusRegisters : public QObject {
    Q_OBJECT
public:
    // Where the legacy firmware-update registers sit for one firmware version.
    struct Layout {
        int otaData, otaControl, protection, scriptRun;
    };
    static Layout layoutFor(int firmwareVersion);

    static constexpr int kIllegalFunction = 1, kIllegalAddress = 2, kIllegalValue = 3,
                         kDeviceFailure = 4;

    ModbusRegisters(DeviceModel& model, const MethodTable& methods, ModbusFaults faults,
                    QObject* parent = nullptr);

    // The answer PDU to a request PDU; nullopt when the device does not answer (the
    // no-answer fault).
    std::optional<QByteArray> answer(const QByteArray& request);
    const ModbusFaults& faults() const { return faults_; }

private:
    static constexpr int kLowBlockSize = 100; // storage for the low holding registers

    using Registers = std::vector<std::uint16_t>;

    int readInputs(int start, int count, Registers& out) const;
    int readHolding(int start, int count, Registers& out) const;
    int writeHolding(int start, const Registers& values);
    int readBits(bool coils, int start, int count, std::vector<bool>& out) const;
    int writeCoils(int start, const std::vector<bool>& states);

    std::array<std::uint16_t, device::SIZE_MODBUS_INPUT_REGISTERS> inputArea() const;
    bool isProtection(int address, const Layout& layout) const;
    bool isLowStorage(int address, const Layout& layout) const;
    // Whether a holding register can be written (0) or the exception that refuses it.
    int writable(int address, const Layout& layout) const;
    int call(const std::string& method, const nlohmann::json& params);
    int setClock(int start, const Registers& values);
    QString otaUrl(const Layout& layout) const;

    DeviceModel& model_;
    const MethodTable& methods_;
    ModbusFaults faults_;
    std::array<std::uint16_t, kLowBlockSize> low_{};
    std::array<std::uint16_t, device::SIZE_LOCAL_VARIABLES> locals_{};
    bool unlocked_ = false;
};

} // namespace nodeq_sim
