/*
 * Turns an HTTP request under the API prefix into the name and params of an RPC method, without
 * calling it. routeRequest splits the path into segments and walks the endpoint table; the first
 * entry whose pattern and HTTP method both fit builds the call from the path parameters and the
 * body. Helpers report malformed input by throwing RpcError, which routeRequest turns into a
 * BadRequest carrying the message. The table is built on first use and then just read, so no state
 * passes from one request to the next.
 */
#include "http/routes.h"

#include "model/config_store.h"
#include "rpc/json_text.h"
#include "rpc/params.h"
#include "rpc/rpc_error.h"

#include <QStringList>
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

namespace nodeq_sim {
namespace {

using PathParams = std::map<std::string, std::string>;

struct Call {
    std::string method;
    Json params;
};

struct Endpoint {
    const char* httpMethod;
    const char* pattern; // below /api/v1/; {name} matches one segment
    std::function<Call(const PathParams&, const Json& body)> build;
};

// Accepts plain decimal digits up to 4294967295. The digit check is needed because Qt's conversion
// alone would also take a leading plus sign, as in "+5". `name` must be a placeholder of the
// endpoint's pattern: at() throws std::out_of_range otherwise, and routeRequest catches RpcError
// alone.
Json numberFromPath(const PathParams& path, const std::string& name) {
    const std::string& text = path.at(name);
    bool ok = false;
    const qulonglong value = QString::fromStdString(text).toULongLong(&ok, 10);
    if (!ok || value > UINT32_MAX ||
        !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
        throw RpcError("Parámetro de ruta inválido: " + name + " = " + text);
    return value;
}

// The module from the path serves just to check the body; the call carries the body as it is,
// since its keys already name the configuration sections to write. The read-only test must stay
// ahead of the shape test, whose message uses keys.front().
Call setConfig(const PathParams& path, const Json& body) {
    const std::string& module = path.at("module");
    if (!ConfigStore::isModule(module))
        throw RpcError("Módulo de configuración desconocido: " + module);
    const std::vector<std::string> keys = ConfigStore::writableKeys(module);
    if (keys.empty())
        throw RpcError("El módulo " + module + " es de solo lectura");
    if (!body.is_object() || body.empty())
        throw RpcError("Se esperaba un objeto con la clave " + keys.front());
    // One foreign key refuses the whole write. Values are not looked at here.
    for (const auto& [key, value] : body.items()) {
        if (std::ranges::find(keys, key) == keys.end())
            throw RpcError("El módulo " + module + " no admite la clave " + key);
    }
    return {"setConfig", body};
}

Call changePassword(const PathParams&, const Json& body) {
    const std::string actual = stringParam(body, "actual_psw");
    const std::string next = stringParam(body, "new_psw");
    if (next != stringParam(body, "new_psw_rep"))
        throw RpcError("Las contraseñas nuevas no coinciden");
    // nlohmann/json reads a list of pairs that each start with a string as an object, so the
    // params are {"actual": ..., "next": ...}; the repeated password is dropped.
    return {"changePassword", {{"actual", actual}, {"next", next}}};
}

Call simple(const char* method) {
    return {method, nullptr};
}

// Order matters where two patterns fit the same path and method: the earlier entry wins. At
// present none do, as "log/status" has two segments and "log/{from}/{count}" three.
const std::vector<Endpoint>& endpoints() {
    static const std::vector<Endpoint> table = {
        {"GET", "status", [](auto&, auto&) { return simple("getStatus"); }},
        {"GET", "io/status", [](auto&, auto&) { return simple("getIoStatus"); }},
        {"GET", "slaves", [](auto&, auto&) { return simple("getSlaves"); }},
        {"GET", "config/{module}",
         [](auto& p, auto&) {
             // The params are the bare module name, so config/wifi gives "wifi" and not an object.
             return Call{"getConfig", p.at("module")};
         }},
        {"POST", "config/{module}", setConfig},
        {"POST", "io/dout",
         [](auto&, auto& b) {
             // Unwraps the body: {"dout": X} becomes the params X.
             return Call{"setDout", requireMember(b, "dout")};
         }},
        {"POST", "script/stop",
         [](auto&, auto&) {
             return Call{"scriptStop", Json::object()};
         }},
        {"POST", "script/resume",
         [](auto&, auto&) {
             return Call{"scriptResume", Json::object()};
         }},
        {"POST", "auth/password", changePassword},
        {"GET", "log/status", [](auto&, auto&) { return simple("getLogStatus"); }},
        {"GET", "log/{from}/{count}",
         [](auto& p, auto&) {
             return Call{
                 "getLogRange",
                 {{"from", numberFromPath(p, "from")}, {"count", numberFromPath(p, "count")}}};
         }},
        {"POST", "log/clear", [](auto&, auto&) { return simple("clearLog"); }},
        {"POST", "log/import",
         [](auto&, auto& b) {
             return Call{"importLog", b};
         }},
        {"POST", "log/resend",
         [](auto&, auto& b) {
             return Call{"resend_log", requireMember(b, "count")};
         }},
        {"GET", "crashlog/status", [](auto&, auto&) { return simple("getCrashLogStatus"); }},
        {"GET", "crashlog/{from}/{count}",
         [](auto& p, auto&) {
             return Call{
                 "getCrashLogRange",
                 {{"from", numberFromPath(p, "from")}, {"count", numberFromPath(p, "count")}}};
         }},
        {"POST", "ntp/sync",
         [](auto&, auto& b) {
             return Call{"syncTime", b};
         }},
        {"GET", "debug/log/{from}",
         [](auto& p, auto&) {
             return Call{"getDebugLog", {{"from", numberFromPath(p, "from")}}};
         }},
        {"POST", "debug/command",
         [](auto&, auto& b) {
             return Call{"debugCommand", b};
         }},
        {"POST", "debug/variables",
         [](auto&, auto& b) {
             return Call{"debugVariables", requireMember(b, "vars")};
         }},
        {"POST", "debug/variable",
         [](auto&, auto& b) {
             return Call{"debugWriteVariable", b};
         }},
        {"POST", "ota",
         [](auto&, auto& b) {
             return Call{"startOta", b};
         }},
        {"GET", "ota/status", [](auto&, auto&) { return simple("getOtaStatus"); }},
    };
    return table;
}

// May leave values in `params` even when it returns false, so the caller passes a fresh map for
// each endpoint. Segment counts must agree: "status/" splits into "status" and an empty segment,
// and so does not match "status".
bool match(const char* pattern, const QStringList& segments, PathParams& params) {
    const QStringList parts = QString::fromLatin1(pattern).split('/');
    if (parts.size() != segments.size())
        return false;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (parts[i].startsWith('{')) {
            if (segments[i].isEmpty())
                return false;
            // Strips the braces: "{from}" has 6 characters, so mid(1, 4) gives "from".
            params[parts[i].mid(1, parts[i].size() - 2).toStdString()] = segments[i].toStdString();
        } else if (parts[i] != segments[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

Json parseBody(const QByteArray& body) {
    if (body.trimmed().isEmpty())
        return Json::object();
    Json parsed = parseJsonText(body);
    if (parsed.is_discarded())
        throw RpcError("El cuerpo de la petición no es JSON válido");
    return parsed;
}

// The login path has no entry in the table and comes out as NotFound, so the caller has to deal
// with it before routing.
RoutedRequest routeRequest(const HttpRequest& request) {
    RoutedRequest out;
    if (!request.path.startsWith(QLatin1String(kApiPrefix)))
        return out;
    const QStringList segments = request.path.mid(qsizetype(std::strlen(kApiPrefix))).split('/');
    for (const Endpoint& endpoint : endpoints()) {
        PathParams params;
        if (!match(endpoint.pattern, segments, params))
            continue;
        if (request.method != endpoint.httpMethod) {
            out.kind = RoutedRequest::Kind::MethodNotAllowed;
            continue; // the same path may exist with the other method
        }
        try {
            // A GET gets a null body whatever the client sent, so a malformed body there is
            // ignored.
            const Json body = request.method == "POST" ? parseBody(request.body) : Json();
            Call call = endpoint.build(params, body);
            out.kind = RoutedRequest::Kind::Call;
            out.method = std::move(call.method);
            out.params = std::move(call.params);
        } catch (const RpcError& e) {
            out.kind = RoutedRequest::Kind::BadRequest;
            out.error = e.what();
        }
        return out;
    }
    return out;
}

} // namespace nodeq_sim
