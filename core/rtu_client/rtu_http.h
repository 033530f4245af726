#pragma once

#include <QList>
#include <QSslCertificate>

namespace ostrel {

class HttpClient;

// The one HTTP client of device requests, shared by every command and reused across
// requests so connections to a device stay open. It holds no session: host and token
// travel with each command.
struct RtuHttp {
    HttpClient& client;
    // Time limits; only tests change them.
    int loginRetryPauseMs = 2000;   // between the two login attempts
    int deliveryLimitMs = 360000;   // a firmware image must be downloaded within 6 minutes
    // Certificate authorities trusted for HTTPS besides the system's trust store. Only tests
    // add any: directly, or through OSTREL_TEST_EXTRA_CA (see CoreServices).
    QList<QSslCertificate> extraCaCertificates{};
};

} // namespace ostrel
