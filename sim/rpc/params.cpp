/*
 * Checks a request's JSON values one at a time and throws RpcError for one that doesn't fit.
 * Member lookup comes first and treats null as absent; the converters then test the value's JSON
 * type and range before giving it back as a C++ type.
 */
#include "rpc/params.h"

#include "rpc/rpc_error.h"

#include <cmath>

namespace nodeq_sim {
namespace {

[[noreturn]] void invalid(std::string_view what, std::string_view expected) {
    throw RpcError("Parámetro inválido: " + std::string(what) + " (se esperaba " +
                   std::string(expected) + ")");
}

} // namespace

// The reference points into params, so it holds only while params is alive and unchanged.
const Json& requireMember(const Json& params, std::string_view key) {
    if (!params.is_object())
        throw RpcError("Parámetros inválidos: se esperaba un objeto");
    const auto it = params.find(key);
    if (it == params.end() || it->is_null())
        throw RpcError("Falta el parámetro " + std::string(key));
    return *it;
}

// Params that aren't an object, null included, count as having no members here, where
// requireMember throws.
std::optional<Json> optionalMember(const Json& params, std::string_view key) {
    if (!params.is_object())
        return std::nullopt;
    const auto it = params.find(key);
    if (it == params.end() || it->is_null())
        return std::nullopt;
    return *it;
}

std::uint64_t asUnsigned(const Json& value, std::string_view what, std::uint64_t max) {
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v <= max)
            return v;
    } else if (value.is_number_integer()) {
        // The JSON parser stores non-negative integers as unsigned, so parsed text reaches this
        // branch with negative numbers; values built in code from a signed int come here too.
        const auto v = value.get<std::int64_t>();
        if (v >= 0 && static_cast<std::uint64_t>(v) <= max)
            return static_cast<std::uint64_t>(v);
    } else if (value.is_number_float()) {
        const double v = value.get<double>();
        // A float with a whole value is accepted: 3.0 gives 3, while 3.5 and -1.0 fall through to
        // the refusal.
        if (std::isfinite(v) && v >= 0 && v == std::floor(v) && v <= static_cast<double>(max))
            return static_cast<std::uint64_t>(v);
    }
    invalid(what, "un número entero entre 0 y " + std::to_string(max));
}

double asNumber(const Json& value, std::string_view what) {
    if (!value.is_number())
        invalid(what, "un número");
    const double v = value.get<double>();
    if (!std::isfinite(v))
        invalid(what, "un número finito");
    return v;
}

std::string asString(const Json& value, std::string_view what) {
    if (!value.is_string())
        invalid(what, "un texto");
    return value.get<std::string>();
}

bool asBool(const Json& value, std::string_view what) {
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number_integer() || value.is_number_unsigned())
        return value.get<std::int64_t>() != 0; // flags travel as 0 / 1 as well
    invalid(what, "un booleano");
}

} // namespace nodeq_sim
