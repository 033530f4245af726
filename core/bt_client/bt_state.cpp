/*
 * Decides, when a BtState is constructed, whether its centrals use the computer's radio or a
 * simulator reached over TCP.
 */
#include "bt_client/bt_state.h"

#include "bt_client/qt_ble_central.h"
#include "bt_client/sim_ble_central.h"

namespace ostrel {
namespace {

BleCentralFactory centralFromEnvironment() {
    const QString target = qEnvironmentVariable("OSTREL_BLE_SIM");
    if (target.isEmpty())
        return qtBleCentralFactory();
    QString host;
    quint16 port = 0;
    if (!parseBleSimTarget(target, &host, &port)) {
        // A malformed value does not fall back to the real radio; adapters() will report this
        // text.
        return failingBleCentralFactory("OSTREL_BLE_SIM no tiene la forma HOST:PUERTO: " +
                                        target.toStdString());
    }
    return simBleCentralFactory(host, port);
}

} // namespace

BtState::BtState() : makeCentral(centralFromEnvironment()) {}
BtState::~BtState() = default;

} // namespace ostrel
