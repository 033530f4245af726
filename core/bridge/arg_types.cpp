/*
 * Turns a call's raw JSON arguments into a CommandArgs that handlers can read without checking
 * types again. checkArgs() walks the declared list, passes each value through convert() and builds
 * a new object from the results, so undeclared members are dropped. The accessors rely on that
 * work: each fits only the declared types whose checked form it reads.
 */
#include "bridge/arg_types.h"

#include "bridge/json_text.h"

#include <cmath>
#include <limits>

namespace ostrel {
namespace {

// The integer value of a JSON number if it is a whole number >= 0 within `max`.
std::optional<std::uint64_t> wholeNumber(const Json& v, std::uint64_t max) {
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        return n <= max ? std::optional(n) : std::nullopt;
    }
    // A signed value gets its sign tested before the cast to unsigned.
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        return n >= 0 && std::uint64_t(n) <= max ? std::optional(std::uint64_t(n)) : std::nullopt;
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        // A whole number written as a float is accepted: 5.0 gives 5, while 5.5 and -1.0 are
        // refused. The range test also keeps the cast below well defined, since converting an
        // out-of-range double to an integer is undefined behaviour.
        if (!std::isfinite(d) || d < 0 || std::floor(d) != d || d > static_cast<double>(max)) {
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(d);
    }
    return std::nullopt;
}

// 2^53 - 1 = 9007199254740991. Up to here a double holds each integer exactly, so comparing a
// float with this limit loses nothing.
constexpr std::uint64_t kMaxSafeInteger = (std::uint64_t{1} << 53) - 1;

std::uint64_t maxOf(ArgType type) {
    switch (type) {
    case ArgType::U8:
    case ArgType::OptionalU8:
        return 0xFF;
    case ArgType::U16:
        return 0xFFFF;
    case ArgType::U32:
        return 0xFFFFFFFF;
    // Of the types convert() asks about, just OptionalUInt ends up here.
    default:
        return kMaxSafeInteger;
    }
}

// Returns the checked value, or nullopt when `value` does not fit `type`.
std::optional<Json> convert(ArgType type, Json value) {
    switch (type) {
    case ArgType::String:
        if (value.is_string())
            return value;
        return std::nullopt;
    case ArgType::U8:
    case ArgType::U16:
    case ArgType::U32:
        // The number is stored again as unsigned, so 7 and 7.0 look the same to the handler.
        if (auto n = wholeNumber(value, maxOf(type)))
            return Json(*n);
        return std::nullopt;
    case ArgType::OptionalU8:
    case ArgType::OptionalUInt:
        if (value.is_null())
            return value;
        if (auto n = wholeNumber(value, maxOf(type)))
            return Json(*n);
        return std::nullopt;
    case ArgType::F64:
        // Integers are widened, so 3 is stored as 3.0.
        if (value.is_number())
            return Json(value.get<double>());
        return std::nullopt;
    case ArgType::Bool:
        if (value.is_boolean())
            return value;
        return std::nullopt;
    case ArgType::Bytes: {
        // Bytes already in binary form need no range check and are moved on whole.
        if (value.is_binary())
            return value;
        if (!value.is_array())
            return std::nullopt;
        Json::binary_t bytes;
        bytes.reserve(value.size());
        for (const Json& item : value) {
            // One bad element refuses the whole list: [1, 2.0, 255] becomes three bytes, [1, 256]
            // fails.
            auto n = wholeNumber(item, 0xFF);
            if (!n)
                return std::nullopt;
            bytes.push_back(static_cast<std::uint8_t>(*n));
        }
        return Json::binary(std::move(bytes));
    }
    case ArgType::U16Array: {
        // A list of small integers may be held in binary form, which is_array() does not accept,
        // so it is made plain before the test.
        Json plain = toPlainJson(std::move(value));
        if (!plain.is_array())
            return std::nullopt;
        Json out = Json::array();
        for (const Json& item : plain) {
            auto n = wholeNumber(item, 0xFFFF);
            if (!n)
                return std::nullopt;
            out.push_back(*n);
        }
        return out;
    }
    case ArgType::Any:
        // Passed on as parsed: arrays of small integers stay one byte per element and are
        // written back as numbers (toJsonText), never one JSON node per element.
        return value;
    }
    return std::nullopt;
}

bool mayBeLeftOut(ArgType type) {
    return type == ArgType::OptionalU8 || type == ArgType::OptionalUInt;
}

std::string quoted(std::string_view s) {
    return "`" + std::string(s) + "`";
}

} // namespace

std::string_view describe(ArgType type) {
    // These phrases complete "se esperaba ..." in the error text of checkArgs(), so each must read
    // as a noun phrase.
    switch (type) {
    case ArgType::String:
        return "un texto";
    case ArgType::U8:
        return "un entero de 0 a 255";
    case ArgType::U16:
        return "un entero de 0 a 65535";
    case ArgType::U32:
        return "un entero de 0 a 4294967295";
    case ArgType::F64:
        return "un número";
    case ArgType::Bool:
        return "true o false";
    case ArgType::Bytes:
        return "una lista de bytes (enteros de 0 a 255)";
    case ArgType::U16Array:
        return "una lista de enteros de 0 a 65535";
    case ArgType::Any:
        return "un valor JSON";
    case ArgType::OptionalU8:
        return "un entero de 0 a 255 o null";
    case ArgType::OptionalUInt:
        return "un entero no negativo o null";
    }
    return "un valor";
}

ArgCheck checkArgs(std::string_view command, std::span<const ArgSpec> specs, Json args) {
    // Null counts as no arguments, yet required ones are still reported as missing by the loop
    // below.
    if (args.is_null())
        args = Json::object();
    if (!args.is_object()) {
        return {std::nullopt,
                "Los argumentos del comando " + quoted(command) + " deben ser un objeto JSON."};
    }
    Json checked = Json::object();
    // The first argument that fails, in declared order, is the one reported; later ones are not
    // looked at.
    for (const ArgSpec& spec : specs) {
        auto it = args.find(std::string(spec.name));
        if (it == args.end()) {
            if (mayBeLeftOut(spec.type)) {
                // Storing null keeps the key present. Without it, optionalUInt() would throw in
                // at() instead of returning nullopt.
                checked[std::string(spec.name)] = nullptr;
                continue;
            }
            return {std::nullopt, "Falta el argumento " + quoted(spec.name) + " del comando " +
                                      quoted(command) + "."};
        }
        // Moved out of `args`, so large texts and files are not copied.
        auto value = convert(spec.type, std::move(*it));
        if (!value) {
            return {std::nullopt, "Argumento " + quoted(spec.name) + " no válido en el comando " +
                                      quoted(command) + ": se esperaba " +
                                      std::string(describe(spec.type)) + "."};
        }
        checked[std::string(spec.name)] = std::move(*value);
    }
    return {CommandArgs(std::move(checked)), {}};
}

const Json& CommandArgs::at(std::string_view name) const {
    // Throws when the name is not in the object; after checkArgs() each declared name is.
    return values_.at(std::string(name));
}

const std::string& CommandArgs::str(std::string_view name) const {
    // The reference points into values_ and must not outlive this object.
    return at(name).get_ref<const std::string&>();
}

std::uint64_t CommandArgs::uint(std::string_view name) const {
    // Throws on null, so optional arguments have to be read through optionalUInt().
    return at(name).get<std::uint64_t>();
}

double CommandArgs::f64(std::string_view name) const {
    return at(name).get<double>();
}

bool CommandArgs::boolean(std::string_view name) const {
    return at(name).get<bool>();
}

std::span<const std::uint8_t> CommandArgs::bytes(std::string_view name) const {
    const auto& b = at(name).get_binary();
    // A view of the stored bytes, not a copy; it is valid as long as this object is.
    return {b.data(), b.size()};
}

std::vector<std::uint16_t> CommandArgs::u16Array(std::string_view name) const {
    std::vector<std::uint16_t> out;
    for (const Json& v : at(name))
        out.push_back(v.get<std::uint16_t>());
    return out;
}

const Json& CommandArgs::any(std::string_view name) const {
    return at(name);
}

std::optional<std::uint64_t> CommandArgs::optionalUInt(std::string_view name) const {
    const Json& v = at(name);
    // An explicit null and an argument left out give the same answer.
    if (v.is_null())
        return std::nullopt;
    return v.get<std::uint64_t>();
}

} // namespace ostrel
