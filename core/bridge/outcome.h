#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace ostrel {

using Json = nlohmann::json;

// The end of one command: a JSON result or one error text, never both.
struct Outcome {
    bool ok = true;
    Json result;       // meaningful when ok
    std::string error; // UTF-8, meaningful when !ok

    static Outcome success(Json value = nullptr) { return {true, std::move(value), {}}; }
    static Outcome failure(std::string text) { return {false, nullptr, std::move(text)}; }
};

} // namespace ostrel
