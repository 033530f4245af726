#pragma once

#include "ble/ble_settings.h"
#include "http/http_front_end.h"
#include "model/device_settings.h"
#include "modbus/modbus_faults.h"
#include "modbus/modbus_rtu_server.h"
#include "mqtt/mqtt_front_end.h"
#include "rpc/rpc_transport.h"
#include "thingsboard/tb_front_end.h"

#include <QHostAddress>
#include <QStringList>
#include <optional>

namespace nodeq_sim {

// A firmware version old enough for the configurator to offer an update.
inline constexpr int kOldFirmwareVersion = 4900;

struct SimOptions {
    bool http = false; // the HTTP API, at httpAddress:httpPort
    QHostAddress httpAddress;
    quint16 httpPort = 0;
    std::optional<MqttSettings> mqtt;
    std::optional<TbSettings> thingsboard;
    bool modbus = false; // Modbus TCP at modbusAddress:modbusPort
    QHostAddress modbusAddress;
    quint16 modbusPort = 502;
    std::optional<SerialSettings> serial;
    std::optional<BleSettings> ble;
    DeviceSettings device;
    HttpFaults faults;
    RpcFaults mqttFaults;
    RpcFaults tbFaults;
    ModbusFaults modbusFaults;
    BleFaults bleFaults;
};

// Reads the command line (arguments()[0] is the program). On failure returns false and puts
// the message for the user in `error`; `--help` also returns false, with the help text in
// `error` and `helpShown` set.
bool parseOptions(const QStringList& arguments, SimOptions& options, QString& error,
                  bool& helpShown);

} // namespace nodeq_sim
