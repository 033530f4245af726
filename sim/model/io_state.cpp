/*
 * Holds the simulated levels of inputs and outputs in arrays indexed by their number. Booting sets
 * the starting values, each tick then moves the inputs that the hardware has, and outputs change
 * only through setOutput or another boot.
 */
#include "model/io_state.h"

#include "model/random.h"
#include "rpc/rpc_error.h"

#include <algorithm>

namespace nodeq_sim {
namespace {

// Chance per tick that a digital input changes.
constexpr double kInputChangeChance = 0.06;
// Analog ranges in thousandths.
constexpr int kVoltageMax = 10000;
constexpr int kCurrentMin = 4000;
constexpr int kCurrentMax = 20000;

} // namespace

IoState::IoState(Hardware hardware) : hardware_(hardware) {}

void IoState::boot() {
    // pulses_ is not reset here, so the counts run on across a boot.
    din_.fill(false);
    dout_.fill(0); // outputs come up off after a restart
    for (int i = 0; i < device::ANALOG_INPUT_COUNT; ++i)
        ain_[i] = hardware_.hasAnalogInput(i) ? 3000 + 900 * i : 0;
}

void IoState::tick(Random& random, int analogTypeMask) {
    for (int i = 0; i < device::DIGITAL_INPUT_COUNT; ++i) {
        // An input the hardware lacks is skipped before the draw, so it uses up no random number.
        if (!hardware_.hasDigitalInput(i) || !random.chance(kInputChangeChance))
            continue;
        din_[i] = !din_[i];
        if (din_[i])
            ++pulses_[i];
    }
    for (int i = 0; i < device::ANALOG_INPUT_COUNT; ++i) {
        if (!hardware_.hasAnalogInput(i)) {
            ain_[i] = 0;
            continue;
        }
        // Bit i set means input i is a current input: mask 5 selects inputs 0 and 2.
        const bool current = (analogTypeMask >> i) & 1;
        const int lo = current ? kCurrentMin : 0;
        const int hi = current ? kCurrentMax : kVoltageMax;
        // The clamp also corrects a changed type: 3000 on an input switched to current becomes
        // 4000.
        ain_[i] = std::clamp(ain_[i] + random.between(-150, 150), lo, hi);
    }
}

void IoState::setOutput(std::uint64_t number, std::uint64_t state) {
    if (state > 1)
        throw RpcError("Estado de salida inválido: " + std::to_string(state) + " (0 o 1)");
    // Compared at full width before the cast, since 4294967296 narrowed to int would pass as
    // output 0.
    if (number >= static_cast<std::uint64_t>(device::DIGITAL_OUTPUT_COUNT) ||
        !hardware_.hasDigitalOutput(static_cast<int>(number)))
        throw RpcError("La salida " + std::to_string(number) + " no existe en este equipo");
    dout_[number] = static_cast<int>(state);
}

Json IoState::status(int analogTypeMask) const {
    Json din = Json::array(), dout = Json::array(), ain = Json::array();
    for (bool on : din_)
        din.push_back(on);
    for (int state : dout_)
        dout.push_back(state);
    for (int value : ain_)
        ain.push_back(value);
    return {{"din", din}, {"dout", dout}, {"ain", ain}, {"analog_inputs_type", analogTypeMask}};
}

} // namespace nodeq_sim
