#pragma once

#include "async/async_mutex.h"
#include "async/wake_signal.h"
#include "mqtt_client/mosquitto_client.h"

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

// One broker connection with its RPC topic. Requests go one at a time (rpcLock); the next
// message received answers the request registered in `pending`, whatever its topic.
struct MqttSession {
    std::string topic;
    std::unique_ptr<MosquittoClient, void (*)(MosquittoClient*)> client;
    std::shared_ptr<AnswerWaiter> pending;
    AsyncMutex rpcLock;

    MqttSession();
    // Stops the connection at once; a waiting request learns that its channel closed.
    void drop();
};

// Wakes a waiter from the event loop, not from inside the code that completed it.
void wakeLater(const std::shared_ptr<AnswerWaiter>& waiter);

} // namespace ostrel
