#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace nodeq_sim {

using Json = nlohmann::json;

// Reading request parameters. Each function throws RpcError with a readable text when the
// value is missing or not of the expected kind.

// The member `key` of the object `params`.
const Json& requireMember(const Json& params, std::string_view key);
// An optional member; absent and null both give nullopt.
std::optional<Json> optionalMember(const Json& params, std::string_view key);

// A whole number 0..max (a JSON number with an integral value).
std::uint64_t asUnsigned(const Json& value, std::string_view what, std::uint64_t max = UINT32_MAX);
double asNumber(const Json& value, std::string_view what);
std::string asString(const Json& value, std::string_view what);
bool asBool(const Json& value, std::string_view what);

inline std::uint64_t unsignedParam(const Json& params, std::string_view key,
                                   std::uint64_t max = UINT32_MAX) {
    return asUnsigned(requireMember(params, key), key, max);
}
inline std::string stringParam(const Json& params, std::string_view key) {
    return asString(requireMember(params, key), key);
}

} // namespace nodeq_sim
