#pragma once

#include "batch_session.h"
#include "support/sim_process.h"

#include <string>
#include <utility>

namespace ostrel::integration {

// The configurator's session with one device's HTTP API: logs in when it holds no token (and
// again after a 401, as when a restart forgot the session) and adds host and token to calls.
class DeviceHttp {
public:
    DeviceHttp(BatchSession& app, std::string host) : app_(app), host_(std::move(host)) {}

    const std::string& host() const { return host_; }

    CommandResult login() {
        CommandResult auth =
            app_.call("rtu_auth", {{"host", host_}, {"password", nodeq_sim::test::kPassword}});
        token_ = auth.ok ? auth.result.get<std::string>() : std::string();
        return auth;
    }

    CommandResult call(const std::string& command, Json args = Json::object()) {
        if (token_.empty()) {
            CommandResult auth = login();
            if (!auth.ok)
                return auth;
        }
        args["host"] = host_;
        args["token"] = token_;
        CommandResult r = app_.call(command, args);
        if (!r.ok && r.error.find("401") != std::string::npos)
            token_.clear();
        return r;
    }

private:
    BatchSession& app_;
    std::string host_;
    std::string token_;
};

} // namespace ostrel::integration
