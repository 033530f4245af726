#pragma once

#include "model/hardware.h"

#include <array>
#include <cstdint>
#include <device/device_constants.h>
#include <nlohmann/json.hpp>

namespace nodeq_sim {

class Random;

using Json = nlohmann::json;

// Live inputs and outputs: digital inputs that change now and then (each rising edge
// counted as a pulse), outputs as last set, analog inputs wandering within their range in
// thousandths of a volt (0-10 V inputs) or of a milliampere (4-20 mA inputs).
class IoState {
public:
    explicit IoState(Hardware hardware);

    void boot();
    void tick(Random& random, int analogTypeMask);

    // Throws RpcError when output `number` does not exist on this hardware or `state` is
    // not 0 or 1.
    void setOutput(std::uint64_t number, std::uint64_t state);

    const Hardware& hardware() const { return hardware_; }
    bool input(int i) const { return din_[i]; }
    int output(int i) const { return dout_[i]; }
    int analog(int i) const { return ain_[i]; }
    std::uint32_t pulses(int i) const { return pulses_[i]; }

    Json status(int analogTypeMask) const;

private:
    Hardware hardware_;
    std::array<bool, device::DIGITAL_INPUT_COUNT> din_{};
    std::array<int, device::DIGITAL_OUTPUT_COUNT> dout_{};
    std::array<int, device::ANALOG_INPUT_COUNT> ain_{};
    std::array<std::uint32_t, device::DIGITAL_INPUT_COUNT> pulses_{};
};

} // namespace nodeq_sim
