#pragma once

#include <QByteArray>
#include <nlohmann/json.hpp>

namespace nodeq_sim {

// Nesting deeper than this is refused as if the text were not JSON: the tree would be
// copied, compared and written recursively. The configurator's core uses the same cap.
inline constexpr int kMaxJsonDepth = 256;

// Every text that reaches the simulator from outside is parsed here. A discarded value
// (is_discarded()) when the text is not JSON or nests deeper than kMaxJsonDepth.
nlohmann::json parseJsonText(const char* begin, const char* end);
inline nlohmann::json parseJsonText(const QByteArray& text) {
    return parseJsonText(text.constData(), text.constData() + text.size());
}

} // namespace nodeq_sim
