#include "http/http_exchange.h"

#include "async/await_signal.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTimer>
#include <map>
#include <memory>

namespace ostrel {
namespace {

struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

// Qt reports answers with a 4xx/5xx status as content, protocol or server errors; their
// body arrived whole and the caller decides what it means.
bool isAnswerWithErrorStatus(const QNetworkReply& reply) {
    return reply.error() >= QNetworkReply::ContentAccessDenied &&
           reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

SendFailure classify(const QNetworkReply& reply, bool deadlinePassed) {
    if (deadlinePassed)
        return SendFailure::TimedOut;
    // Headers that arrived mean the request went out: any later error broke the body.
    if (reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        return SendFailure::BodyInterrupted;
    }
    switch (reply.error()) {
    case QNetworkReply::TimeoutError:
        return SendFailure::TimedOut;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
        return SendFailure::ConnectionSetUp;
    default:
        return SendFailure::Other;
    }
}

} // namespace

QCoro::Task<HttpExchange> exchange(QNetworkAccessManager& client, QNetworkRequest request,
                                   std::optional<QByteArray> body, int deadlineMs) {
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(body ? client.post(request, *body)
                                                            : client.get(request));
    // Our own flag: an abort and Qt's transfer time-out look the same on the reply.
    bool deadlinePassed = false;
    QTimer deadline;
    if (deadlineMs > 0) {
        deadline.setSingleShot(true);
        deadline.setTimerType(Qt::PreciseTimer);
        QObject::connect(&deadline, &QTimer::timeout, reply.get(), [&deadlinePassed, &reply] {
            deadlinePassed = true;
            reply->abort();
        });
        deadline.start(deadlineMs);
    }
    // An answer announced or arriving longer than the limit is abandoned at once.
    bool tooLarge = false;
    auto checkSize = [&tooLarge, &reply](qint64 size) {
        if (size > kMaxAnswerBytes && !tooLarge) {
            tooLarge = true;
            reply->abort();
        }
    };
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), [&checkSize, &reply] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid())
            checkSize(length.toLongLong());
    });
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
                     [&checkSize](qint64 received, qint64) { checkSize(received); });
    if (!reply->isFinished()) {
        co_await awaitSignal(reply.get(), &QNetworkReply::finished, [] {});
    }
    deadline.stop();
    if (tooLarge) {
        HttpExchange result;
        result.failure = SendFailure::BodyInterrupted;
        result.detail = QStringLiteral("answer larger than %1 bytes").arg(kMaxAnswerBytes);
        co_return result;
    }

    HttpExchange result;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        result.status = status.toInt();
    if (reply->error() != QNetworkReply::NoError && !isAnswerWithErrorStatus(*reply)) {
        result.failure = classify(*reply, deadlinePassed);
        result.detail =
            deadlinePassed ? QStringLiteral("operation timed out") : reply->errorString();
        co_return result;
    }
    result.body = reply->readAll();
    co_return result;
}

void trustAlso(QNetworkRequest& request, const QList<QSslCertificate>& extraCa) {
    if (extraCa.isEmpty())
        return;
    // Naming authorities turns off Qt's own lookup in the system's store, so the system's
    // are named too. Read once: the store does not change while we run.
    static const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    QSslConfiguration tls = request.sslConfiguration();
    tls.setCaCertificates(system + extraCa);
    request.setSslConfiguration(tls);
}

std::string urlText(const QUrl& url) {
    return url.toString(QUrl::FullyEncoded).toStdString();
}

std::string sendErrorText(const QUrl& url) {
    return "error sending request for url (" + urlText(url) + ")";
}

std::string statusText(int status) {
    static const std::map<int, const char*> kPhrases = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    auto it = kPhrases.find(status);
    return std::to_string(status) + " " +
           (it == kPhrases.end() ? "<unknown status code>" : it->second);
}

bool isValidHeaderValue(const std::string& value) {
    for (unsigned char c : value) {
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return false;
    }
    return true;
}

} // namespace ostrel
