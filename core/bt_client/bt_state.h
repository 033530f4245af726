#pragma once

namespace ostrel {

// The Bluetooth LE link, when there is one. Empty at start-up.
struct BtState {};

} // namespace ostrel
