/*
 * Turns the text of an exception rule into numbers and picks the rule for a request, with -1
 * carrying the wildcard from parseRule() to exceptionFor().
 */
#include "modbus/modbus_faults.h"

#include <QStringList>
#include <algorithm>

namespace nodeq_sim {

std::optional<ModbusFaults::ExceptionRule> ModbusFaults::parseRule(const QString& text) {
    const QStringList parts = text.split(':');
    if (parts.size() != 3)
        return std::nullopt;
    const auto field = [](const QString& part, int low, int high, bool wildcard) {
        if (wildcard && part == QLatin1String("*"))
            return std::optional<int>(-1);
        bool ok = false;
        const int v = part.toInt(&ok);
        return ok && v >= low && v <= high ? std::optional<int>(v) : std::nullopt;
    };
    const auto function = field(parts[0], 1, 127, true);
    const auto address = field(parts[1], 0, 65535, true);
    const auto code = field(parts[2], 1, 255, false);
    if (!function || !address || !code)
        return std::nullopt;
    return ExceptionRule{*function, *address, *code};
}

// Rules are tried in their order and the first match wins, so a narrow rule must stand before a
// broader one.
std::optional<int> ModbusFaults::exceptionFor(int function, int start, int count) const {
    for (const ExceptionRule& rule : exceptions) {
        if (rule.function != -1 && rule.function != function)
            continue;
        // A request for 3 registers from 10 covers 10 to 12: a rule for 12 matches, one for 13
        // does not. A count of 0 is taken as 1.
        if (rule.address != -1 &&
            (rule.address < start || rule.address >= start + std::max(count, 1)))
            continue;
        return rule.code;
    }
    return std::nullopt;
}

} // namespace nodeq_sim
