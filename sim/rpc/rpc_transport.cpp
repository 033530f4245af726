/*
 * Converts request text into an RpcRequest and a call's RpcResult back into the JSON text to send.
 * Bytes pass through parseJsonText, then the shape check; a request that fails either yields
 * nullopt and a reason that rpcRefusal can wrap. FaultSelection separately keeps count of the
 * requests its faults hit.
 */
#include "rpc/rpc_transport.h"

#include "rpc/json_text.h"

namespace nodeq_sim {

std::optional<RpcRequest> parseRpcRequest(const Json& body, std::string& error) {
    if (!body.is_object()) {
        error = "Petición RPC inválida: se esperaba un objeto {method, params}";
        return std::nullopt;
    }
    const auto method = body.find("method");
    if (method == body.end() || !method->is_string() || method->get<std::string>().empty()) {
        error = "Petición RPC inválida: falta method";
        return std::nullopt;
    }
    RpcRequest request{method->get<std::string>(), nullptr};
    if (const auto params = body.find("params"); params != body.end())
        request.params = *params;
    return request;
}

std::optional<RpcRequest> parseRpcRequest(const QByteArray& text, std::string& error) {
    const Json body = parseJsonText(text);
    if (body.is_discarded()) {
        error = "Petición RPC inválida: no es JSON";
        return std::nullopt;
    }
    return parseRpcRequest(body, error);
}

Json rpcAnswer(const RpcResult& result) {
    if (!result.ok)
        return rpcRefusal(result.error);
    return result.data.is_null() ? Json::object() : result.data;
}

Json rpcRefusal(const std::string& error) {
    return {{"error", error}};
}

QByteArray jsonText(const Json& value) {
    // With the default strict handler dump() throws on invalid UTF-8; replace puts U+FFFD there
    // instead.
    return QByteArray::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

bool FaultSelection::select(bool active, const std::string& requestMethod) {
    if (!active)
        return false;
    if (!method.isEmpty() && method.toStdString() != requestMethod)
        return false;
    if (count >= 0 && applied_ >= count)
        return false;
    // Counted only after every filter has passed: with count 1, a request for another method does
    // not use up the single fault.
    ++applied_;
    return true;
}

} // namespace nodeq_sim
