#pragma once

// The limits that keep any input from crashing or hanging a compile, measured
// while it runs rather than estimated beforehand.
//
// Stack. ANTLR parses by recursive descent, its adaptive prediction recurses
// again over the rule stack it predicts through, and the code generator
// recurses into nested statements and expressions. A compile therefore runs
// on a thread of its own with a kCompileStackBytes stack (address space
// reserved, only the pages used are committed), and every rule the parser
// enters, every closure step of its prediction and every statement and
// expression the generator enters checks how much of that stack is in use.
// Past kStackBudget the compile ends with "Anidamiento demasiado profundo…".
// The rest of the stack is headroom for the few walks that are not checked
// (the runtime's getText(), unwinding) and for sanitizer builds.
//
// Work. Some decisions of the grammar can only be taken after reading a whole
// construct ahead (whether an if has an else, which kind of access "v[...]"
// is, how many arguments a call has); on nested input the parser's prediction
// does work that grows with the square of the nesting. Every closure step of
// the prediction is counted; past kPredictionBudget steps the compile ends
// with "Código demasiado complejo…". The largest programs that fit the
// program memory use a small part of it (see ostrelc/README.md).

#include <cstddef>
#include <cstdint>
#include <functional>

namespace ostrelc::detail {

inline constexpr std::size_t kCompileStackBytes = std::size_t{64} << 20;
inline constexpr std::size_t kStackBudget = std::size_t{24} << 20;
inline constexpr std::uint64_t kPredictionBudget = 4'000'000;

// Thrown from the checks below; not a std::exception, so that nothing on the
// way mistakes it for an internal failure.
struct LimitReached {
    enum class Kind { Stack, Work } kind;
};

// The limits of the compile that runs on the calling thread, from its
// construction to its destruction (they nest: an inner one is ignored).
class CompileLimits {
public:
    CompileLimits(std::size_t stackBudget = kStackBudget,
                  std::uint64_t predictionBudget = kPredictionBudget);
    ~CompileLimits();
    CompileLimits(const CompileLimits&) = delete;
    CompileLimits& operator=(const CompileLimits&) = delete;

    // Throws LimitReached{Stack} when the stack in use since the active
    // limits were made exceeds their budget. No-op without active limits.
    static void checkStack();
    // Counts one prediction step, and checks the stack.
    static void predictionStep();
    // Whether this thread has active limits.
    static bool active();

    // What the active limits have seen so far (tests and benchmarks).
    static std::size_t deepestStack();
    static std::uint64_t predictionSteps();

private:
    bool installed_ = false;
    std::uintptr_t base_ = 0;
    std::size_t stackBudget_ = 0;
    std::uint64_t predictionBudget_ = 0;
    std::size_t deepest_ = 0;
    std::uint64_t steps_ = 0;
};

// Runs `work` under CompileLimits: directly when the calling thread already
// has active limits, else on a new thread with a kCompileStackBytes stack
// (the caller waits for it). An exception thrown by `work` is rethrown here.
void runWithCompileLimits(const std::function<void()>& work);

} // namespace ostrelc::detail
