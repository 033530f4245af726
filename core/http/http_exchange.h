#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <optional>
#include <string>

class QNetworkAccessManager;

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

// Sends one request on the shared client and waits for its end; a POST when `body` is
// given. `deadlineMs` > 0 abandons the request after that long.
QCoro::Task<HttpExchange> exchange(QNetworkAccessManager& client, QNetworkRequest request,
                                   std::optional<QByteArray> body, int deadlineMs = 0);

// Makes an HTTPS request trust `extraCa` as well as the system's trust store (without extra
// authorities the request is left as it is: Qt verifies against the system's store).
void trustAlso(QNetworkRequest& request, const QList<QSslCertificate>& extraCa);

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
