#pragma once

#include "rpc/method_table.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <string>

namespace nodeq_sim {

// A request as the RPC transports (MQTT, ThingsBoard) carry it: {"method": ..., "params": ...}.
struct RpcRequest {
    std::string method;
    Json params; // null when absent
};

// Reads a request from its JSON text. On failure returns nullopt with the reason in `error`.
std::optional<RpcRequest> parseRpcRequest(const Json& body, std::string& error);
std::optional<RpcRequest> parseRpcRequest(const QByteArray& text, std::string& error);

// The answer an RPC transport sends for a call: the method's data (an empty object when it
// has none), or {"error": text} when the method refused.
Json rpcAnswer(const RpcResult& result);
Json rpcRefusal(const std::string& error);
QByteArray jsonText(const Json& value);

// Which requests a front end's answer faults apply to: those for `method` (every method when
// empty), and of those the first `count` (all when negative). Each front end keeps its own
// copy, and so its own count.
class FaultSelection {
public:
    QString method;
    int count = -1;

protected:
    // Whether faults that are `active` apply to a request for `requestMethod`; counts the
    // requests they apply to.
    bool select(bool active, const std::string& requestMethod);

private:
    int applied_ = 0;
};

// Ways the RPC transports misbehave on purpose.
struct RpcFaults : FaultSelection {
    int delayMs = 0;      // answer this much later
    bool drop = false;    // carry the request out and never answer it
    bool notJson = false; // answer with text that is not JSON (MQTT)
    bool twice = false;   // answer twice (MQTT)

    bool any() const { return delayMs > 0 || drop || notJson || twice; }
    bool applyTo(const std::string& requestMethod) { return select(any(), requestMethod); }
};

} // namespace nodeq_sim
