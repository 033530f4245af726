#pragma once

#include "http/http_client.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrel {

// How one HTTP request ended.
enum class SendFailure {
    None,            // an answer arrived whole (any status)
    TimedOut,        // our deadline or the system's connect time-out
    ConnectionSetUp, // name not resolved, connection refused or impossible
    Other,           // any other failure before the answer's headers
    BodyInterrupted, // headers arrived, then the body broke off
};

struct HttpExchange {
    SendFailure failure = SendFailure::None;
    int status = 0;  // when the headers arrived
    QByteArray body; // when failure is None
    QString detail;  // the transport's description of a failure
};

// The largest answer body kept from a device or a ThingsBoard server. Their largest real
// answers (a configuration carrying certificates, a chunk of 100 log entries) are tens of
// kilobytes; a longer body is abandoned as it arrives (BodyInterrupted).
inline constexpr qint64 kMaxAnswerBytes = 4 * 1024 * 1024;

// One request: a POST when `body` is given, else a GET.
struct OutgoingRequest {
    QUrl url;
    // Extra header lines, name and value as sent (values checked by the caller).
    std::vector<std::pair<QByteArray, QByteArray>> headers{};
    std::optional<QByteArray> body{};
    // > 0: the request is abandoned after that long (TimedOut, "operation timed out").
    int deadlineMs = 0;
    // HTTPS: certificate authorities (PEM) trusted besides the system's trust store.
    QByteArray extraCaPem{};
    // The exchange ends with the answer's head: its body is never read (nor waited for).
    bool headOnly = false;
};

// Sends one request on the shared client and waits for its end.
QCoro::Task<HttpExchange> exchange(HttpClient& client, OutgoingRequest request);

// The certificates in PEM, one after the other (OutgoingRequest::extraCaPem).
QByteArray pemBundle(const QList<QSslCertificate>& certificates);

// "http://host:port/path": how request failures name the address.
std::string urlText(const QUrl& url);
// "error sending request for url (URL)"
std::string sendErrorText(const QUrl& url);
// "401 Unauthorized"; "<unknown status code>" stands in for a phrase we do not know.
std::string statusText(int status);

// A value usable in a header (no control characters).
bool isValidHeaderValue(const std::string& value);

inline constexpr char kBuilderError[] = "builder error";
inline constexpr char kDecodeError[] = "error decoding response body";
inline constexpr char kBodyError[] = "request or response body error";

} // namespace ostrel
