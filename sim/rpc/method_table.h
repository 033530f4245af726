#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace nodeq_sim {

using Json = nlohmann::json;

// What a method call gives back to the front end that made it.
struct RpcResult {
    bool ok = false;
    Json data;         // the answer when ok
    std::string error; // the refusal text otherwise
};

// The device's RPC surface: one handler per method name. A handler returns its answer or
// throws RpcError; every front end (HTTP, and the RPC transports) calls through here.
class MethodTable {
public:
    using Handler = std::function<Json(const Json& params)>;

    void add(std::string name, Handler handler);
    bool contains(const std::string& name) const { return handlers_.contains(name); }
    std::vector<std::string> names() const;

    RpcResult call(const std::string& method, const Json& params) const;

private:
    std::map<std::string, Handler> handlers_;
};

} // namespace nodeq_sim
