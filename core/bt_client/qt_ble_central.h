#pragma once

#include "bt_client/ble_central.h"

namespace ostrel {

// Managers on Qt Bluetooth: the computer's own adapters and real peripherals.
BleCentralFactory qtBleCentralFactory();

} // namespace ostrel
