#pragma once

#include "ostrelc/compiler/compile.h"

#include <gtest/gtest.h>
#include <span>
#include <string>
#include <vector>

namespace ostrelc::test {

// "54 00 00 18 00": upper-case hex pairs separated by single spaces.
inline std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t b : bytes) {
        if (!out.empty()) {
            out += ' ';
        }
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    }
    return out;
}

// Compiles a source that must succeed; the failure message lists the errors.
inline CompileResult compileOk(const std::string& source) {
    CompileResult r = compileScript(source);
    std::string errors;
    for (const auto& e : r.errors) {
        errors += "\n  line " + std::to_string(e.line) + ": " + e.message;
    }
    EXPECT_TRUE(r.success) << "source:\n" << source << "\nerrors:" << errors;
    return r;
}

// The program bytes of a source that must compile.
inline std::string program(const std::string& source) {
    return hex(compileOk(source).bytecode);
}

// The errors of a source that must fail.
inline std::vector<CompileError> errorsOf(const std::string& source) {
    CompileResult r = compileScript(source);
    EXPECT_FALSE(r.success) << "expected a failure for:\n" << source;
    EXPECT_FALSE(r.errors.empty());
    return r.errors;
}

inline CompileError singleError(const std::string& source) {
    const auto errors = errorsOf(source);
    EXPECT_EQ(errors.size(), 1u) << source;
    return errors.empty() ? CompileError{} : errors.front();
}

} // namespace ostrelc::test

namespace ostrelc {
inline void PrintTo(const CompileError& e, std::ostream* os) {
    *os << "{line " << e.line << ": \"" << e.message << "\"}";
}
} // namespace ostrelc
