#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace ostrel {

using Json = nlohmann::json;

// The end of one command: a JSON result or one error text, never both.
struct Outcome {
    bool ok = true;
    Json result;       // meaningful when ok and resultText is empty
    std::string error; // UTF-8, meaningful when !ok
    // The result as compact JSON text, for an answer passed on as it came (`result` is then
    // null): written into the envelope unchanged.
    std::string resultText;

    static Outcome success(Json value = nullptr) { return {true, std::move(value), {}, {}}; }
    static Outcome successText(std::string jsonText) {
        return {true, nullptr, {}, std::move(jsonText)};
    }
    static Outcome failure(std::string text) { return {false, nullptr, std::move(text), {}}; }
};

} // namespace ostrel
