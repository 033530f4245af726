#pragma once

class QNetworkAccessManager;

namespace ostrel {

// The one HTTP client of device requests, shared by every command and reused across
// requests so connections to a device stay open. It holds no session: host and token
// travel with each command.
struct RtuHttp {
    QNetworkAccessManager& client;
    // The pause between the two login attempts. Only tests change it.
    int loginRetryPauseMs = 2000;
};

} // namespace ostrel
