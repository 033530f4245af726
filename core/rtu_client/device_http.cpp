#include "rtu_client/device_http.h"

#include "async/await_signal.h"
#include "bridge/json_text.h"
#include "rtu_client/rtu_http.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>
#include <memory>

namespace ostrel {
namespace {

constexpr char kBuilderError[] = "builder error";
constexpr char kDecodeError[] = "error decoding response body";
constexpr char kBodyError[] = "request or response body error";

struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// How a request ended before or while its answer came.
enum class SendFailure { None, TimedOut, ConnectionSetUp, Other, BodyInterrupted };

struct Exchange {
    SendFailure failure = SendFailure::None;
    QByteArray body;
};

std::optional<QUrl> buildUrl(const std::string& host, const std::string& path) {
    QUrl url(QString::fromStdString("http://" + host + path), QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty() || url.scheme() != QLatin1String("http")) {
        return std::nullopt;
    }
    return url;
}

std::string sendErrorText(const QUrl& url) {
    return "error sending request for url (" + url.toString(QUrl::FullyEncoded).toStdString() + ")";
}

// Qt reports 4xx/5xx answers as content or server errors; their body is complete and the
// envelope in it decides.
bool isHttpStatusError(QNetworkReply::NetworkError error) {
    return (error >= QNetworkReply::ContentAccessDenied &&
            error <= QNetworkReply::UnknownContentError) ||
           (error >= QNetworkReply::InternalServerError &&
            error <= QNetworkReply::UnknownServerError);
}

SendFailure classify(const QNetworkReply& reply) {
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

QCoro::Task<Exchange> send(QNetworkAccessManager& client, QNetworkRequest request,
                           std::optional<QByteArray> body) {
    ReplyPtr reply(body ? client.post(request, *body) : client.get(request));
    if (!reply->isFinished()) {
        co_await awaitSignal(reply.get(), &QNetworkReply::finished, [] {});
    }
    Exchange exchange;
    if (reply->error() != QNetworkReply::NoError && !isHttpStatusError(reply->error())) {
        exchange.failure = classify(*reply);
        co_return exchange;
    }
    exchange.body = reply->readAll();
    co_return exchange;
}

QNetworkRequest makeRequest(const QUrl& url, const std::string* token, bool hasBody) {
    QNetworkRequest request(url);
    if (token)
        request.setRawHeader("X-Token", QByteArray::fromStdString(*token));
    if (hasBody)
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    return request;
}

QCoro::Task<> pause(int ms) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer); // a coarse timer may fire up to 5% early
    co_await awaitSignal(&timer, &QTimer::timeout, [&timer, ms] { timer.start(ms); });
}

} // namespace

bool isValidHeaderValue(const std::string& value) {
    for (unsigned char c : value) {
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return false;
    }
    return true;
}

Outcome decodeEnvelope(const QByteArray& body) {
    auto envelope = parseJsonText(std::string_view(body.constData(), body.size()));
    if (!envelope || !envelope->is_object())
        return Outcome::failure(kDecodeError);
    auto ok = envelope->find("ok");
    if (ok == envelope->end() || !ok->is_boolean())
        return Outcome::failure(kDecodeError);
    auto error = envelope->find("error");
    if (error != envelope->end() && !error->is_string() && !error->is_null()) {
        return Outcome::failure(kDecodeError);
    }
    if (ok->get<bool>()) {
        auto data = envelope->find("data");
        return Outcome::success(data == envelope->end() ? Json() : toPlainJson(std::move(*data)));
    }
    if (error == envelope->end() || error->is_null())
        return Outcome::failure("Error desconocido");
    return Outcome::failure(error->get<std::string>());
}

QCoro::Task<Outcome> DeviceHttp::fetch(std::string host, std::string token, std::string path) {
    auto url = buildUrl(host, path);
    if (!url || !isValidHeaderValue(token))
        co_return Outcome::failure(kBuilderError);
    Exchange exchange =
        co_await send(shared_.client, makeRequest(*url, &token, false), std::nullopt);
    if (exchange.failure == SendFailure::BodyInterrupted)
        co_return Outcome::failure(kBodyError);
    if (exchange.failure != SendFailure::None)
        co_return Outcome::failure(sendErrorText(*url));
    co_return decodeEnvelope(exchange.body);
}

QCoro::Task<Outcome> DeviceHttp::submit(std::string host, std::string token, std::string path,
                                        Json body) {
    auto url = buildUrl(host, path);
    if (!url || !isValidHeaderValue(token))
        co_return Outcome::failure(kBuilderError);
    QByteArray payload = QByteArray::fromStdString(toJsonText(body));
    Exchange exchange = co_await send(shared_.client, makeRequest(*url, &token, true), payload);
    if (exchange.failure == SendFailure::BodyInterrupted)
        co_return Outcome::failure(kBodyError);
    if (exchange.failure != SendFailure::None)
        co_return Outcome::failure(sendErrorText(*url));
    co_return decodeEnvelope(exchange.body);
}

QCoro::Task<Outcome> DeviceHttp::login(std::string host, std::string password) {
    auto url = buildUrl(host, "/api/v1/auth");
    if (!url)
        co_return Outcome::failure(kBuilderError);
    const QByteArray payload = QByteArray::fromStdString(toJsonText(Json{{"password", password}}));

    std::string retriedText;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0)
            co_await pause(shared_.loginRetryPauseMs);
        Exchange exchange =
            co_await send(shared_.client, makeRequest(*url, nullptr, true), payload);
        switch (exchange.failure) {
        case SendFailure::TimedOut:
            retriedText = "No se puede alcanzar el dispositivo en " + host + ".";
            continue;
        case SendFailure::ConnectionSetUp:
            retriedText = "Conexión rechazada por " + host + ".";
            continue;
        case SendFailure::Other:
            co_return Outcome::failure(sendErrorText(*url));
        case SendFailure::BodyInterrupted:
            co_return Outcome::failure(kBodyError);
        case SendFailure::None:
            break;
        }
        Outcome result = decodeEnvelope(exchange.body);
        if (!result.ok)
            co_return result;
        if (result.result.is_object()) {
            auto token = result.result.find("token");
            if (token != result.result.end() && token->is_string()) {
                co_return Outcome::success(token->get<std::string>());
            }
        }
        co_return Outcome::failure("Respuesta sin token");
    }
    co_return Outcome::failure(retriedText);
}

} // namespace ostrel
