#include "rtu_client/rtu_commands.h"

#include "rtu_client/device_http.h"
#include "rtu_client/rtu_http.h"

#include <functional>
#include <string>

namespace ostrel {
namespace {

enum class Method { Get, Post };
// Data: the envelope's data; Text: the same, kept as the device's JSON text (long answers the
// page alone reads); Null: nothing.
enum class Result { Data, Text, Null };

// One row of the device's endpoint table.
struct Endpoint {
    const char* command;
    Method method;
    std::function<std::string(const CommandArgs&)> path;
    // Every Post row must set this: runEndpoint calls it without a test, and calling an empty
    // std::function throws. Get rows leave it empty.
    std::function<Json(const CommandArgs&)> body; // POST only
    Result result;
};

std::string number(const CommandArgs& a, const char* name) {
    return std::to_string(a.uint(name));
}
// Body for POST endpoints without parameters: the request still carries `{}` as JSON.
Json empty(const CommandArgs&) {
    return Json::object();
}
// Keeps the pointer, not a copy of the text, so pass string literals or other text that outlives
// the table.
auto fixed(const char* path) {
    return [path](const CommandArgs&) { return std::string(path); };
}

const std::vector<Endpoint>& endpoints() {
    using M = Method;
    using R = Result;
    static const std::vector<Endpoint> table = {
        {"rtu_get_status", M::Get, fixed("/api/v1/status"), {}, R::Data},
        {"rtu_get_io_status", M::Get, fixed("/api/v1/io/status"), {}, R::Data},
        {"rtu_get_slaves", M::Get, fixed("/api/v1/slaves"), {}, R::Data},
        {"rtu_get_config",
         M::Get,
         [](const CommandArgs& a) { return "/api/v1/config/" + a.str("module"); },
         {},
         R::Data},
        {"rtu_set_config", M::Post,
         [](const CommandArgs& a) { return "/api/v1/config/" + a.str("module"); },
         [](const CommandArgs& a) { return a.any("data"); }, R::Null},
        {"rtu_set_dout", M::Post, fixed("/api/v1/io/dout"),
         [](const CommandArgs& a) {
             return Json{{"dout", {{"number", a.uint("number")}, {"state", a.uint("state")}}}};
         },
         R::Null},
        {"rtu_script_stop", M::Post, fixed("/api/v1/script/stop"), empty, R::Null},
        {"rtu_script_resume", M::Post, fixed("/api/v1/script/resume"), empty, R::Null},
        {"rtu_change_password", M::Post, fixed("/api/v1/auth/password"),
         [](const CommandArgs& a) {
             return Json{{"actual_psw", a.str("actual")},
                         {"new_psw", a.str("next")},
                         {"new_psw_rep", a.str("next")}};
         },
         R::Null},
        {"rtu_log_status", M::Get, fixed("/api/v1/log/status"), {}, R::Data},
        {"rtu_get_log",
         M::Get,
         [](const CommandArgs& a) {
             return "/api/v1/log/" + number(a, "from") + "/" + number(a, "count");
         },
         {},
         R::Text},
        {"rtu_log_clear", M::Post, fixed("/api/v1/log/clear"), empty, R::Null},
        {"rtu_log_import", M::Post, fixed("/api/v1/log/import"),
         [](const CommandArgs& a) {
             return Json{{"reset", a.boolean("reset")}, {"entries", a.any("entries")}};
         },
         R::Data},
        {"rtu_resend_log", M::Post, fixed("/api/v1/log/resend"),
         [](const CommandArgs& a) {
             return Json{{"count", a.uint("count")}};
         },
         R::Null},
        {"rtu_get_crash_log_status", M::Get, fixed("/api/v1/crashlog/status"), {}, R::Data},
        {"rtu_get_crash_log",
         M::Get,
         [](const CommandArgs& a) {
             return "/api/v1/crashlog/" + number(a, "from") + "/" + number(a, "count");
         },
         {},
         R::Data},
        {"rtu_sync_time", M::Post, fixed("/api/v1/ntp/sync"),
         [](const CommandArgs& a) {
             Json body = Json::object();
             for (const char* field : {"hour", "minute", "second", "day", "month", "year"}) {
                 body[field] = a.uint(field);
             }
             return body;
         },
         R::Null},
        {"rtu_get_debug_log",
         M::Get,
         [](const CommandArgs& a) { return "/api/v1/debug/log/" + number(a, "from"); },
         {},
         R::Data},
        {"rtu_debug_command", M::Post, fixed("/api/v1/debug/command"),
         [](const CommandArgs& a) {
             return Json{{"cmd", a.str("cmd")}};
         },
         R::Null},
        {"rtu_debug_variables", M::Post, fixed("/api/v1/debug/variables"),
         [](const CommandArgs& a) {
             return Json{{"vars", a.any("vars")}};
         },
         R::Data},
        {"rtu_debug_write_variable", M::Post, fixed("/api/v1/debug/variable"),
         [](const CommandArgs& a) {
             auto bit = a.optionalUInt("bit");
             return Json{{"address", a.uint("address")},
                         {"varType", a.uint("varType")},
                         {"value", a.f64("value")},
                         {"bit", bit ? Json(*bit) : Json()}};
         },
         R::Null},
        {"rtu_ota_from_url", M::Post, fixed("/api/v1/ota"),
         [](const CommandArgs& a) {
             return Json{{"url", a.str("url")}};
         },
         R::Null},
        {"rtu_get_ota_status", M::Get, fixed("/api/v1/ota/status"), {}, R::Data},
    };
    return table;
}

QCoro::Task<Outcome> runEndpoint(const Endpoint& endpoint, CommandContext& context,
                                 CommandArgs args) {
    DeviceHttp http(context.rtuHttp);
    std::string host = args.str("host");
    std::string token = args.str("token");
    std::string path = endpoint.path(args);
    Outcome outcome;
    if (endpoint.method == Method::Get) {
        outcome = co_await http.fetch(std::move(host), std::move(token), std::move(path),
                                      endpoint.result == Result::Text);
    } else {
        outcome = co_await http.submit(std::move(host), std::move(token), std::move(path),
                                       endpoint.body(args));
    }
    if (outcome.ok && endpoint.result == Result::Null)
        outcome.result = nullptr;
    co_return outcome;
}

} // namespace

void registerRtuHttpCommands(CommandRegistry& registry) {
    for (const Endpoint& endpoint : endpoints()) {
        registry.addAsync(deviceCommand(endpoint.command),
                          [&endpoint](CommandContext& context, CommandArgs args) {
                              return runEndpoint(endpoint, context, std::move(args));
                          });
    }
    // The result is the token as plain text, which the page then has to pass as `token` to the
    // other commands, since none is kept here.
    registry.addAsync(deviceCommand("rtu_auth"),
                      [](CommandContext& context, CommandArgs args) -> QCoro::Task<Outcome> {
                          // Local to the coroutine's frame, so it stays alive while login is
                          // suspended, including the pause between attempts.
                          DeviceHttp http(context.rtuHttp);
                          Outcome outcome =
                              co_await http.login(args.str("host"), args.str("password"));
                          co_return outcome;
                      });
}

} // namespace ostrel
