#pragma once

#include "http/http_message.h"

#include <nlohmann/json.hpp>
#include <string>

namespace nodeq_sim {

using Json = nlohmann::json;

// What an HTTP request of the device API asks for, in terms of the RPC method table.
struct RoutedRequest {
    enum class Kind {
        Call,             // call `method` with `params`
        NotFound,         // no endpoint has this path
        MethodNotAllowed, // the path exists with another method
        BadRequest,       // the body or a path parameter is malformed: `error`
    };
    Kind kind = Kind::NotFound;
    std::string method;
    Json params;
    std::string error;
};

// The API's base path.
inline constexpr const char* kApiPrefix = "/api/v1/";
// The login endpoint, the one that needs no token.
inline constexpr const char* kAuthPath = "/api/v1/auth";

// Maps one request of the endpoint table (every endpoint but the login) to its RPC method and
// params: path parameters become params, and bodies are reshaped where the HTTP API wraps
// them differently from the RPC transports.
RoutedRequest routeRequest(const HttpRequest& request);

// The body of a POST as JSON: an empty body reads as {}. Throws RpcError when it is not JSON.
Json parseBody(const QByteArray& body);

} // namespace nodeq_sim
