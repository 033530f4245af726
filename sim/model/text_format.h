#pragma once

#include <cstdio>
#include <string>

namespace nodeq_sim {

// printf-style formatting into a std::string (for short console lines).
template <typename... Args> std::string format(const char* pattern, Args... args) {
    char text[256];
    std::snprintf(text, sizeof text, pattern, args...);
    return text;
}

// A firmware version as the configurator shows it: 5000 is "v5.0.00".
inline std::string versionText(int version) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04d", version);
    const std::string d = digits;
    return "v" + d.substr(0, 1) + "." + d.substr(1, 1) + "." + d.substr(2);
}

} // namespace nodeq_sim
