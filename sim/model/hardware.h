#pragma once

namespace nodeq_sim {

// The hardware variant: model code and the module types plugged into the two expansion
// slots. It decides which inputs and outputs exist.
struct Hardware {
    int model = 0;
    int ext0 = 0;
    int ext1 = 0;

    bool isDin() const;
    bool hasDigitalInput(int i) const;
    bool hasDigitalOutput(int i) const;
    bool hasAnalogInput(int i) const;
};

} // namespace nodeq_sim
