#pragma once

#include <memory>

namespace ostrel {

struct MqttSession;

// The broker session, when there is one. Empty at start-up.
struct MqttState {
    std::shared_ptr<MqttSession> session;
    // Time limits; only tests change them.
    int connectTimeoutMs = 8000;
    int answerTimeoutMs = 15000;
};

} // namespace ostrel
