/*
 * Decides which numbered inputs and outputs exist from the model and the modules in the two slots.
 * Each check refuses numbers out of range, then tests rising limits, so the order matters: a limit
 * covers only what the earlier ones let through.
 */
#include "model/hardware.h"

#include <device/device_constants.h>

namespace nodeq_sim {
namespace {

bool isOutputs(int module) {
    return module == device::MODULE_OUTPUTS || module == device::MODULE_DIFF_OUTPUTS;
}

} // namespace

bool Hardware::isDin() const {
    return model == device::MODEL_DIN_V0 || model == device::MODEL_DIN_V1 ||
           model == device::MODEL_DIN_V2;
}

bool Hardware::hasDigitalInput(int i) const {
    if (i < 0 || i >= device::DIGITAL_INPUT_COUNT)
        return false;
    if (i <= 1)
        return true;
    if (i <= 7)
        return isDin();
    if (i <= 10)
        return ext0 == device::MODULE_INPUTS;
    return ext1 == device::MODULE_INPUTS;
}

bool Hardware::hasDigitalOutput(int i) const {
    if (i < 0 || i >= device::DIGITAL_OUTPUT_COUNT)
        return false;
    if (i == 0)
        return true;
    if (i <= 7)
        return isDin();
    if (i <= 9)
        return isOutputs(ext0);
    // The differential module ends one short: in slot 0 it gives outputs 8 and 9 but not 10.
    if (i == 10)
        return ext0 == device::MODULE_OUTPUTS;
    if (i <= 12)
        return isOutputs(ext1);
    return ext1 == device::MODULE_OUTPUTS;
}

bool Hardware::hasAnalogInput(int i) const {
    if (i < 0 || i >= device::ANALOG_INPUT_COUNT)
        return false;
    if (i <= 1)
        return true;
    // Inputs 2 to 4 belong to slot 0, those above to slot 1.
    if (i <= 4)
        return ext0 == device::MODULE_ANALOG_INPUTS;
    return ext1 == device::MODULE_ANALOG_INPUTS;
}

} // namespace nodeq_sim
