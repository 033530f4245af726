/*
 * Sends requests to a device's HTTP API and turns what comes back into an Outcome. fetch,
 * submitTelling and login take the same path: check the host, build the URL, make the request,
 * await the exchange, then judge the envelope; submit is submitTelling without its flag. A bad
 * host or URL ends the call before anything is sent. These coroutines take their strings by value
 * so that they survive each suspension, while the shared state is held by reference and must
 * outlive every call in progress.
 */
#include "rtu_client/device_http.h"

#include "async/deadline.h"
#include "bridge/json_text.h"
#include "http/http_exchange.h"
#include "rtu_client/device_host.h"
#include "rtu_client/envelope_text.h"
#include "rtu_client/rtu_http.h"

#include <QUrl>

namespace ostrel {
namespace {

// `path` is appended as it is and must start with '/', or it would run into the host or port.
// Tolerant mode lets QUrl encode characters such as a space.
std::optional<QUrl> buildUrl(const std::string& host, const std::string& path) {
    QUrl url(QString::fromStdString("http://" + host + path), QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty() || url.scheme() != QLatin1String("http")) {
        return std::nullopt;
    }
    return url;
}

// A null `token` leaves out X-Token, as login needs. The pointer is read only here and not kept.
OutgoingRequest makeRequest(const QUrl& url, const std::string* token,
                            std::optional<QByteArray> body) {
    OutgoingRequest request{url};
    if (token)
        request.headers.emplace_back("X-Token", QByteArray::fromStdString(*token));
    if (body)
        request.headers.emplace_back("Content-Type", "application/json");
    request.body = std::move(body);
    return request;
}

// What fetch and submit make of an exchange.
Outcome resultOf(const HttpExchange& answer, const QUrl& url, bool asText = false) {
    // Only a complete body is decoded. One cut off midway has its own text, and every other
    // failure is reported with the URL.
    switch (answer.failure) {
    case SendFailure::None:
        return asText ? decodeEnvelopeAsText(answer.body) : decodeEnvelope(answer.body);
    case SendFailure::BodyInterrupted:
        return Outcome::failure(kBodyError);
    default:
        return Outcome::failure(sendErrorText(url));
    }
}

} // namespace

// `ok` must be a real boolean: 1 or "true" is a decoding error. {"ok":true} succeeds with null,
// and {"ok":false} fails with the generic text. decodeEnvelopeAsText applies the same rules, so a
// change here belongs there too.
Outcome decodeEnvelope(const QByteArray& body) {
    auto envelope = parseJsonText(std::string_view(body.constData(), body.size()));
    if (!envelope || !envelope->is_object())
        return Outcome::failure(kDecodeError);
    auto ok = envelope->find("ok");
    if (ok == envelope->end() || !ok->is_boolean())
        return Outcome::failure(kDecodeError);
    // Checked whatever `ok` says: {"ok":true,"error":5} is a decoding error, whereas a string
    // beside a true `ok` is ignored.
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

QCoro::Task<Outcome> DeviceHttp::fetch(std::string host, std::string token, std::string path,
                                       bool asText) {
    const std::optional<std::string> checkedHost = checkedDeviceHost(host);
    if (!checkedHost)
        co_return Outcome::failure(invalidDeviceHostText(host));
    auto url = buildUrl(*checkedHost, path);
    // A token that cannot be sent as a header value gives the same error as a bad URL.
    if (!url || !isValidHeaderValue(token))
        co_return Outcome::failure(kBuilderError);
    HttpExchange answer =
        co_await exchange(shared_.client, makeRequest(*url, &token, std::nullopt));
    co_return resultOf(answer, *url, asText);
}

QCoro::Task<Outcome> DeviceHttp::submit(std::string host, std::string token, std::string path,
                                        Json body) {
    Submitted submitted =
        co_await submitTelling(std::move(host), std::move(token), std::move(path), std::move(body));
    co_return std::move(submitted.outcome);
}

// The flag is false for everything that fails before sending. Of the answers,
// {"ok":false,"error":"x"} sets it, while an HTML page, which does not decode, leaves it false.
QCoro::Task<Submitted> DeviceHttp::submitTelling(std::string host, std::string token,
                                                 std::string path, Json body) {
    const std::optional<std::string> checkedHost = checkedDeviceHost(host);
    if (!checkedHost)
        co_return Submitted{Outcome::failure(invalidDeviceHostText(host)), false};
    auto url = buildUrl(*checkedHost, path);
    if (!url || !isValidHeaderValue(token))
        co_return Submitted{Outcome::failure(kBuilderError), false};
    QByteArray payload = QByteArray::fromStdString(toJsonText(body));
    HttpExchange answer =
        co_await exchange(shared_.client, makeRequest(*url, &token, std::move(payload)));
    Outcome outcome = resultOf(answer, *url);
    // A body that decodes to a verdict is the device's own; anything else is no answer.
    const bool refused =
        answer.failure == SendFailure::None && !outcome.ok && outcome.error != kDecodeError;
    co_return Submitted{std::move(outcome), refused};
}

// Tries again only after a time-out or a failed connection set-up. An answer from the device, such
// as a refused password, is final, and so are the other failures.
QCoro::Task<Outcome> DeviceHttp::login(std::string host, std::string password) {
    const std::optional<std::string> checkedHost = checkedDeviceHost(host);
    if (!checkedHost)
        co_return Outcome::failure(invalidDeviceHostText(host));
    auto url = buildUrl(*checkedHost, "/api/v1/auth");
    if (!url)
        co_return Outcome::failure(kBuilderError);
    const QByteArray payload = QByteArray::fromStdString(toJsonText(Json{{"password", password}}));

    std::string retriedText;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0)
            co_await sleepFor(shared_.loginRetryPauseMs);
        // `payload` is copied into the request, not moved, because the second attempt needs it
        // again.
        HttpExchange answer =
            co_await exchange(shared_.client, makeRequest(*url, nullptr, payload));
        switch (answer.failure) {
        case SendFailure::TimedOut:
            retriedText = "No se puede alcanzar el dispositivo en " + host + ".";
            // Here `continue` goes on with the for loop, to the next attempt, while the `break`
            // below only leaves the switch and leads to the decoding.
            continue;
        case SendFailure::ConnectionSetUp:
            retriedText = "Conexión rechazada por " + host + ".";
            continue;
        case SendFailure::None:
            break;
        default:
            co_return resultOf(answer, *url);
        }
        Outcome result = decodeEnvelope(answer.body);
        if (!result.ok)
            co_return result;
        // An `ok` envelope is not enough: without a string "token" in its data the login fails.
        if (result.result.is_object()) {
            auto token = result.result.find("token");
            if (token != result.result.end() && token->is_string()) {
                co_return Outcome::success(token->get<std::string>());
            }
        }
        co_return Outcome::failure("Respuesta sin token");
    }
    // Reached when both attempts failed in a way that is retried, so the text is set and tells of
    // the second one: a time-out followed by a refusal reads as a refusal.
    co_return Outcome::failure(retriedText);
}

} // namespace ostrel
