#pragma once

#include "async/async_mutex.h"
#include "bt_client/ble_central.h"

#include <memory>
#include <optional>
#include <vector>

namespace ostrel {

// The Bluetooth LE link, when there is one. Empty at start-up. Each value has its own lock;
// rpcLock is held for the whole of one bt_rpc so requests never overlap.
struct BtState {
    // The library: Qt Bluetooth, or the simulator's virtual radio when OSTREL_BLE_SIM
    // (or --ble-sim, which sets it) names one as HOST:PORT.
    BleCentralFactory makeCentral;

    AsyncMutex peripheralsLock;
    BlePeripheralList peripherals; // as the last successful scan returned them

    AsyncMutex connectedLock;
    std::shared_ptr<BlePeripheral> connected;

    AsyncMutex rpcCharLock;
    std::optional<BleCharacteristic> rpcChar; // 0xABF2 of the connected device

    AsyncMutex rpcLock;

    // Time limits; only tests change them.
    int scanWaitMs = 4000;
    int answerTimeoutMs = 30000;

    BtState();
    ~BtState();
};

} // namespace ostrel
