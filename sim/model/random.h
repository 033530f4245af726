#pragma once

#include <QRandomGenerator>

namespace nodeq_sim {

// The simulation's one source of chance; a fixed seed replays the same run.
class Random {
public:
    explicit Random(quint32 seed) : gen_(seed) {}

    // A whole number in lo..hi (both included).
    int between(int lo, int hi) { return lo + static_cast<int>(gen_.bounded(hi - lo + 1)); }
    bool chance(double probability) { return gen_.generateDouble() < probability; }
    double uniform(double lo, double hi) { return lo + (hi - lo) * gen_.generateDouble(); }

private:
    QRandomGenerator gen_;
};

} // namespace nodeq_sim
