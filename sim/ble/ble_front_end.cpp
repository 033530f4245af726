/*
 * Accepts the TCP connections of centrals and gives each its own BleLink, all sharing one radio_.
 * When the model begins a restart, the links connected to a peripheral are lost.
 */
#include "ble/ble_front_end.h"

#include "model/device_model.h"

#include <QTcpSocket>

namespace nodeq_sim {

BleFrontEnd::BleFrontEnd(DeviceModel& model, const MethodTable& methods, BleSettings settings,
                         BleFaults faults, QObject* parent)
    : QObject(parent), radio_{model, methods, settings, faults,
                              settings.peripherals(!faults.noName)} {
    connect(&server_, &QTcpServer::newConnection, this, &BleFrontEnd::accept);
    connect(&model, &DeviceModel::restartBegan, this, &BleFrontEnd::dropLinks);
}

bool BleFrontEnd::listen(QString* error) {
    if (server_.listen(radio_.settings.address, radio_.settings.port))
        return true;
    if (error)
        *error = server_.errorString();
    return false;
}

void BleFrontEnd::accept() {
    // One newConnection may stand for several waiting sockets, so the queue is emptied.
    while (QTcpSocket* socket = server_.nextPendingConnection())
        new BleLink(socket, radio_, this);
}

void BleFrontEnd::dropLinks() {
    // Links that have not connected to a peripheral stay open and can go on scanning.
    for (BleLink* link : findChildren<BleLink*>(Qt::FindDirectChildrenOnly)) {
        if (link->onPeripheral())
            link->loseLink();
    }
}

} // namespace nodeq_sim
