/*
 * Runs work under per-thread limits on stack use and prediction steps. Normally a new thread with
 * a large stack creates a CompileLimits, which registers itself in a thread-local pointer that the
 * static checks read. A check that fails throws LimitReached; the thread's entry code catches it
 * and the waiting caller rethrows it. A nested run stays on its thread and keeps the budget
 * already being spent.
 */
#include "ostrelc/compiler/limits.h"

#include <exception>
#include <stdexcept>

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace ostrelc::detail {
namespace {

// Having one pointer per thread keeps concurrent compiles from counting into each other's limits,
// without locks.
thread_local CompileLimits* tActive = nullptr;

// The address of a frame of the caller: the stack grows down on every
// platform this builds for.
[[gnu::noinline]] std::uintptr_t stackPosition() {
    volatile char marker = 0;
    return reinterpret_cast<std::uintptr_t>(&marker);
}

// Lives on the caller's stack, which is valid because the caller waits for the thread to end
// before reading it.
struct ThreadWork {
    const std::function<void()>* work = nullptr;
    std::exception_ptr error;
};

void runWork(ThreadWork& job) {
    try {
        // Must be created on the new thread, so that the base address belongs to the stack being
        // measured.
        CompileLimits limits;
        (*job.work)();
    } catch (...) {
        // An exception leaving a thread's entry function would end the process. Catching
        // everything also covers LimitReached, which is not a std::exception.
        job.error = std::current_exception();
    }
}

#if defined(_WIN32)
unsigned __stdcall threadMain(void* arg) {
    runWork(*static_cast<ThreadWork*>(arg));
    return 0;
}
#else
void* threadMain(void* arg) {
    runWork(*static_cast<ThreadWork*>(arg));
    return nullptr;
}
#endif

// Runs the job on a thread with a kCompileStackBytes stack; false when no
// such thread could be made.
bool runOnLargeStack(ThreadWork& job) {
#if defined(_WIN32)
    const auto handle = reinterpret_cast<HANDLE>(
        _beginthreadex(nullptr, static_cast<unsigned>(kCompileStackBytes), &threadMain, &job,
                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (handle == nullptr) {
        return false;
    }
    WaitForSingleObject(handle, INFINITE);
    CloseHandle(handle);
    return true;
#else
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return false;
    }
    pthread_t thread;
    const bool started = pthread_attr_setstacksize(&attributes, kCompileStackBytes) == 0 &&
                         pthread_create(&thread, &attributes, &threadMain, &job) == 0;
    // Reached on failure too; a thread already created no longer needs the attributes.
    pthread_attr_destroy(&attributes);
    if (!started) {
        return false;
    }
    pthread_join(thread, nullptr);
    return true;
#endif
}

} // namespace

CompileLimits::CompileLimits(std::size_t stackBudget, std::uint64_t predictionBudget)
    : base_(stackPosition()), stackBudget_(stackBudget), predictionBudget_(predictionBudget) {
    // Only the outermost object installs itself, and only that one clears the pointer on
    // destruction, so an inner one cannot switch the limits off early.
    if (tActive == nullptr) {
        tActive = this;
        installed_ = true;
    }
}

CompileLimits::~CompileLimits() {
    if (installed_) {
        tActive = nullptr;
    }
}

void CompileLimits::checkStack() {
    CompileLimits* limits = tActive;
    if (limits == nullptr) {
        return;
    }
    const std::uintptr_t here = stackPosition();
    // A frame above the base counts as 0; the unsigned subtraction would otherwise wrap to a huge
    // value and throw.
    const std::size_t used = here < limits->base_ ? limits->base_ - here : 0;
    // The budget is compared only at a new maximum, as any smaller depth has been covered by an
    // earlier check.
    if (used > limits->deepest_) {
        limits->deepest_ = used;
        if (used > limits->stackBudget_) {
            throw LimitReached{LimitReached::Kind::Stack};
        }
    }
}

void CompileLimits::predictionStep() {
    CompileLimits* limits = tActive;
    if (limits == nullptr) {
        return;
    }
    // Exactly predictionBudget_ steps pass; the next one throws.
    if (++limits->steps_ > limits->predictionBudget_) {
        throw LimitReached{LimitReached::Kind::Work};
    }
    checkStack();
}

bool CompileLimits::active() {
    return tActive != nullptr;
}

std::size_t CompileLimits::deepestStack() {
    return tActive != nullptr ? tActive->deepest_ : 0;
}

std::uint64_t CompileLimits::predictionSteps() {
    return tActive != nullptr ? tActive->steps_ : 0;
}

void runWithCompileLimits(const std::function<void()>& work) {
    if (CompileLimits::active()) {
        work();
        return;
    }
    ThreadWork job{&work, nullptr};
    if (!runOnLargeStack(job)) {
        // No thread to be had: the calling thread's stack is of unknown size,
        // so allow only what the smallest default (1 MiB) safely holds.
        CompileLimits limits(std::size_t{512} << 10);
        work();
        return;
    }
    if (job.error) {
        std::rethrow_exception(job.error);
    }
}

} // namespace ostrelc::detail
