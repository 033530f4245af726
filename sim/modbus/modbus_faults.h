#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace nodeq_sim {

// Ways the Modbus front ends misbehave on purpose.
struct ModbusFaults {
    // Answer the requests a rule selects with its exception code instead of serving them.
    struct ExceptionRule {
        int function = -1; // function code; -1 any
        int address = -1;  // a request selects the rule when its range holds this; -1 any
        int code = 4;      // exception code, 1-255
    };
    std::vector<ExceptionRule> exceptions;
    bool noAnswer = false; // take requests (TCP: accept connections) and never answer

    // Parses "FUNCTION:ADDRESS:CODE", each of the first two a number or "*". Nullopt on error.
    static std::optional<ExceptionRule> parseRule(const QString& text);
    // The exception code of the first rule that selects a request, if any.
    std::optional<int> exceptionFor(int function, int start, int count) const;
};

} // namespace nodeq_sim
