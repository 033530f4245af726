#pragma once

#include "async/async_mutex.h"
#include "async/wake_signal.h"
#include "mosquitto_link.h"

#include <memory>
#include <optional>
#include <string>

namespace ostrel {

// The request waiting for the next incoming message.
struct AnswerWaiter {
    std::optional<QByteArray> message;
    std::optional<std::string> error; // "MQTT desconectado: …"
    WakeSignal wake;
};

// Packets above these sizes end the session. Requests stay within what the device takes;
// answers may be larger: a full page of the device's log (100 entries) or its script module
// does not fit 10240 bytes.
inline constexpr int kMaxMqttOutgoingBytes = 10240;
inline constexpr int kMaxMqttIncomingBytes = 262144;

// One broker connection with its RPC topic. Requests go one at a time (rpcLock); the next
// message received answers the request registered in `pending`, whatever its topic.
struct MqttSession {
    std::string topic;
    std::unique_ptr<mqtt_link::MosquittoLink, void (*)(mqtt_link::MosquittoLink*)> client;
    std::shared_ptr<AnswerWaiter> pending;
    AsyncMutex rpcLock;

    MqttSession();
    // Stops the connection at once; a waiting request learns that its channel closed.
    void drop();
};

// Wakes a waiter from the event loop, not from inside the code that completed it.
void wakeLater(const std::shared_ptr<AnswerWaiter>& waiter);

} // namespace ostrel
