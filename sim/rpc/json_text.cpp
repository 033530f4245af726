#include "rpc/json_text.h"

namespace nodeq_sim {

nlohmann::json parseJsonText(const char* begin, const char* end) {
    // The parser itself keeps its nesting on the heap; the cap is checked on its way in.
    bool tooDeep = false;
    auto callback = [&tooDeep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        if (depth <= kMaxJsonDepth)
            return true;
        tooDeep = true;
        return false; // what lies deeper is not kept
    };
    nlohmann::json parsed = nlohmann::json::parse(begin, end, callback, false);
    if (tooDeep)
        return nlohmann::json(nlohmann::json::value_t::discarded);
    return parsed;
}

} // namespace nodeq_sim
