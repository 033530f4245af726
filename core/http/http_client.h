#pragma once

#include "async/wake_signal.h"

#include <memory>

namespace ostrel {

// The one HTTP client of the process: a libcurl multi handle driven by the Qt event loop
// (a socket notifier per socket curl watches, one timer for curl's time-outs). It keeps
// connections open between requests, so repeated calls to one device use one connection.
// Used from the thread that owns it; requests go through exchange() (http_exchange.h).
class HttpClient {
public:
    // What a started transfer learns when it ends: curl's result code. `done` fires from the
    // event loop after curl has returned, never inside curl's own code.
    struct Completion {
        int result = 0;
        WakeSignal done;
    };

    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Requests hold the client's engine, so one that outlives the client ends quietly.
    class Engine;
    const std::shared_ptr<Engine>& engine() const { return engine_; }

private:
    std::shared_ptr<Engine> engine_;
};

} // namespace ostrel
