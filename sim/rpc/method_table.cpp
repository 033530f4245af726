/*
 * Keeps handlers by name and turns a call into an RpcResult, so that a refusal or a value of the
 * wrong JSON type comes back as error text instead of an exception.
 */
#include "rpc/method_table.h"

#include "rpc/rpc_error.h"

namespace nodeq_sim {

void MethodTable::add(std::string name, Handler handler) {
    // Adding a name again replaces its earlier handler.
    handlers_[std::move(name)] = std::move(handler);
}

std::vector<std::string> MethodTable::names() const {
    std::vector<std::string> out;
    for (const auto& [name, handler] : handlers_)
        out.push_back(name);
    return out;
}

RpcResult MethodTable::call(const std::string& method, const Json& params) const {
    const auto it = handlers_.find(method);
    if (it == handlers_.end())
        return {false, nullptr, "Método desconocido: " + method};
    // Exceptions of other types go through to the caller.
    try {
        return {true, it->second(params), {}};
    } catch (const RpcError& e) {
        return {false, nullptr, e.what()};
    } catch (const Json::exception& e) {
        // A handler that met a value of the wrong JSON type: a malformed request.
        return {false, nullptr, std::string("Parámetros inválidos: ") + e.what()};
    }
}

} // namespace nodeq_sim
