#pragma once

#include "ble/ble_link.h"
#include "ble/ble_settings.h"

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

namespace nodeq_sim {

class DeviceModel;
class MethodTable;

// The device's Bluetooth LE side, played over the configurator's virtual radio protocol
// (TCP, one JSON object per line; core/bt_client/README.md): one adapter that finds
// `settings.count` NodeQ peripherals, all of them this device. A central connects to one,
// subscribes to 0xABF1 and 0xABF2 and writes requests to 0xABF2; each is carried out through
// the method table and answered with notifications on 0xABF2. While the device restarts its
// peripherals do not advertise, and links to them are lost.
class BleFrontEnd : public QObject {
    Q_OBJECT
public:
    BleFrontEnd(DeviceModel& model, const MethodTable& methods, BleSettings settings,
                BleFaults faults, QObject* parent = nullptr);

    bool listen(QString* error);
    QHostAddress address() const { return server_.serverAddress(); }
    quint16 port() const { return server_.serverPort(); }
    int peripheralCount() const { return int(radio_.peripherals.size()); }

private:
    void accept();
    void dropLinks();

    BleRadio radio_;
    QTcpServer server_;
};

} // namespace nodeq_sim
