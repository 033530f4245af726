#pragma once

#include <QThreadPool>

namespace ostrel {

// A pool of threads for one kind of work, set up as it is made: at most `threads` at a time,
// and a stack size when the work needs more than the default.
class WorkerPool : public QThreadPool {
public:
    explicit WorkerPool(int threads, uint stackSize = 0) {
        setMaxThreadCount(threads);
        if (stackSize > 0)
            setStackSize(stackSize);
    }
};

} // namespace ostrel
