#include "ostrelc/compiler/limits.h"

#include <exception>
#include <stdexcept>

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#else
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <vector>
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
        CompileLimits limits;
        (*job.work)();
    } catch (...) {
        job.error = std::current_exception();
    }
}

#if defined(_WIN32)
unsigned __stdcall threadMain(void* arg) {
    runWork(*static_cast<ThreadWork*>(arg));
    return 0;
}

// Runs the job on a thread with a kCompileStackBytes stack; false when no
// such thread could be made.
bool runOnLargeStack(ThreadWork& job) {
    const auto handle = reinterpret_cast<HANDLE>(
        _beginthreadex(nullptr, static_cast<unsigned>(kCompileStackBytes), &threadMain, &job,
                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (handle == nullptr) {
        return false;
    }
    WaitForSingleObject(handle, INFINITE);
    CloseHandle(handle);
    return true;
}
#else
// Compiles run on long-lived threads with a kCompileStackBytes stack: making
// such a thread for every compile cost more than a small compile itself (the
// stack's first pages faulted in again, a fresh malloc arena each time). A
// thread that finished a job waits for the next one; a job that finds none
// idle makes one more, so concurrent compiles never wait for each other here.
// The threads live until the process ends (they are never joined or freed:
// nothing may be destroyed under a thread still waiting on it).
class CompileThread {
public:
    // Runs the job on an idle compile thread, or on a new one; false when no
    // thread could be had.
    static bool run(ThreadWork& job) {
        CompileThread* thread = takeIdle();
        if (thread == nullptr) {
            thread = start();
            if (thread == nullptr) {
                return false;
            }
        }
        thread->hand(job);
        giveBack(thread);
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    ThreadWork* job_ = nullptr;
    bool done_ = false;

    static std::mutex& idleMutex() {
        static auto* mutex = new std::mutex;
        return *mutex;
    }
    static std::vector<CompileThread*>& idle() {
        static auto* threads = new std::vector<CompileThread*>;
        return *threads;
    }
    static CompileThread* takeIdle() {
        std::lock_guard lock(idleMutex());
        if (idle().empty()) {
            return nullptr;
        }
        CompileThread* thread = idle().back();
        idle().pop_back();
        return thread;
    }
    static void giveBack(CompileThread* thread) {
        std::lock_guard lock(idleMutex());
        idle().push_back(thread);
    }

    static CompileThread* start() {
        auto* thread = new CompileThread;
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0) {
            delete thread;
            return nullptr;
        }
        pthread_t handle;
        const bool started =
            pthread_attr_setstacksize(&attributes, kCompileStackBytes) == 0 &&
            pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
            pthread_create(&handle, &attributes, &CompileThread::main, thread) == 0;
        pthread_attr_destroy(&attributes);
        if (!started) {
            delete thread;
            return nullptr;
        }
        return thread;
    }

    static void* main(void* self) {
        static_cast<CompileThread*>(self)->serve();
        return nullptr;
    }

    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return job_ != nullptr; });
            ThreadWork* job = job_;
            lock.unlock();
            runWork(*job);
            lock.lock();
            job_ = nullptr;
            done_ = true;
            changed_.notify_all();
        }
    }

    // Hands the job over and waits until it has run.
    void hand(ThreadWork& job) {
        std::unique_lock lock(mutex_);
        done_ = false;
        job_ = &job;
        changed_.notify_all();
        changed_.wait(lock, [this] { return done_; });
    }
};

bool runOnLargeStack(ThreadWork& job) {
    return CompileThread::run(job);
}
#endif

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
