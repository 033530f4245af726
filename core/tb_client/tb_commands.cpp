#include "tb_client/tb_commands.h"

#include "bridge/json_text.h"
#include "http/http_exchange.h"
#include "rtu_client/rtu_http.h"

#include <QUrl>
#include <climits>

namespace ostrel {
namespace {

constexpr int kDefaultRpcTimeoutMs = 10000;
constexpr int kRequestGraceMs = 5000;
// The same allowance as a two-way call by default: 10000 ms for the server plus 5000 ms of grace.
constexpr int kOneWayLimitMs = 15000;

// Appends the path to the server text as given, so that text must bring its own scheme. A bare
// host name, an empty host or a scheme other than http and https gives nullopt, which the commands
// report as kBuilderError.
std::optional<QUrl> serverUrl(const std::string& server, const std::string& path) {
    QUrl url(QString::fromStdString(server + path), QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        return std::nullopt;
    }
    return url;
}

// A null jwt leaves out the authorization header, as login needs, having no token yet. Callers
// with a token check it by isValidHeaderValue() first, because it is copied into the header
// unchanged.
OutgoingRequest jsonPost(const RtuHttp& http, const QUrl& url, const std::string* jwt,
                         QByteArray body, int deadlineMs = 0) {
    OutgoingRequest request{url};
    request.headers.emplace_back("Content-Type", "application/json");
    if (jwt)
        request.headers.emplace_back("X-Authorization",
                                     QByteArray::fromStdString("Bearer " + *jwt));
    request.body = std::move(body);
    request.deadlineMs = deadlineMs;
    request.extraCaPem = pemBundle(http.extraCaCertificates);
    return request;
}

// The body of a non-2xx answer as text, invalid UTF-8 replaced.
std::string bodyText(const QByteArray& body) {
    return QString::fromUtf8(body).toStdString();
}

bool isSuccess(int status) {
    return status >= 200 && status <= 299;
}

// A failure before an answer: the client's text, with its reason.
Outcome sendFailure(const HttpExchange& answer, const QUrl& url) {
    return Outcome::failure(sendErrorText(url) + ": " + answer.detail.toStdString());
}

// An answer whose head arrived and whose body could not be read: a non-2xx one counts as an
// answer with an empty body (its status says what happened); a 2xx one cannot be decoded.
// Nothing else is an answer.
std::optional<Outcome> unreadableBody(HttpExchange& answer) {
    if (answer.failure != SendFailure::BodyInterrupted)
        return std::nullopt;
    if (isSuccess(answer.status))
        return Outcome::failure(kDecodeError);
    answer.failure = SendFailure::None;
    answer.body.clear();
    return std::nullopt;
}

// Members in alphabetical order, as the server's examples have them (our JSON objects are
// ordered by name).
QByteArray rpcBody(const std::string& method, const Json& params, std::uint64_t timeoutMs) {
    return QByteArray::fromStdString(
        toJsonText(Json{{"method", method}, {"params", params}, {"timeout", timeoutMs}}));
}

QCoro::Task<Outcome> login(CommandContext& context, CommandArgs args) {
    auto url = serverUrl(args.str("server"), "/api/auth/login");
    if (!url)
        co_return Outcome::failure(kBuilderError);
    const QByteArray body = QByteArray::fromStdString(
        toJsonText(Json{{"password", args.str("password")}, {"username", args.str("username")}}));
    HttpExchange answer =
        co_await exchange(context.rtuHttp.client, jsonPost(context.rtuHttp, *url, nullptr, body));
    if (auto decided = unreadableBody(answer))
        co_return *decided;
    if (answer.failure != SendFailure::None)
        co_return sendFailure(answer, *url);
    if (!isSuccess(answer.status)) {
        co_return Outcome::failure("Login ThingsBoard falló (" + statusText(answer.status) +
                                   "): " + bodyText(answer.body));
    }
    auto parsed = parseJsonText(std::string_view(answer.body.constData(), answer.body.size()));
    if (!parsed || !parsed->is_object() || !parsed->contains("token") ||
        !(*parsed)["token"].is_string()) {
        co_return Outcome::failure(kDecodeError);
    }
    co_return Outcome::success((*parsed)["token"]);
}

QCoro::Task<Outcome> rpcTwoWay(CommandContext& context, CommandArgs args) {
    const std::string jwt = args.str("jwt");
    auto url = serverUrl(args.str("server"), "/api/plugins/rpc/twoway/" + args.str("deviceId"));
    if (!url || !isValidHeaderValue(jwt))
        co_return Outcome::failure(kBuilderError);
    const std::uint64_t timeoutMs = args.optionalUInt("timeoutMs").value_or(kDefaultRpcTimeoutMs);
    // The server waits T for the device; we give it 5 s more to say so.
    const std::uint64_t limit = timeoutMs + kRequestGraceMs;
    const int limitMs = limit > std::uint64_t(INT_MAX) ? INT_MAX : int(limit);
    const QByteArray body = rpcBody(args.str("method"), args.any("params"), timeoutMs);
    HttpExchange answer = co_await exchange(context.rtuHttp.client,
                                            jsonPost(context.rtuHttp, *url, &jwt, body, limitMs));
    if (auto decided = unreadableBody(answer))
        co_return *decided;
    if (answer.failure != SendFailure::None)
        co_return sendFailure(answer, *url);
    if (!isSuccess(answer.status)) {
        co_return Outcome::failure("TB RPC error " + statusText(answer.status) + ": " +
                                   bodyText(answer.body));
    }
    auto parsed = parseJsonText(std::string_view(answer.body.constData(), answer.body.size()));
    if (!parsed)
        co_return Outcome::failure(kDecodeError);
    co_return Outcome::success(toPlainJson(std::move(*parsed)));
}

QCoro::Task<Outcome> rpcOneWay(CommandContext& context, CommandArgs args) {
    const std::string jwt = args.str("jwt");
    auto url = serverUrl(args.str("server"), "/api/plugins/rpc/oneway/" + args.str("deviceId"));
    if (!url || !isValidHeaderValue(jwt))
        co_return Outcome::failure(kBuilderError);
    const QByteArray body = rpcBody(args.str("method"), args.any("params"), kDefaultRpcTimeoutMs);
    // The status decides: the body is not read, so an accepted call whose body is slow, cut
    // or endless still counts as accepted.
    OutgoingRequest request = jsonPost(context.rtuHttp, *url, &jwt, body, kOneWayLimitMs);
    request.headOnly = true;
    HttpExchange answer = co_await exchange(context.rtuHttp.client, std::move(request));
    if (answer.failure != SendFailure::None)
        co_return sendFailure(answer, *url);
    if (!isSuccess(answer.status)) {
        co_return Outcome::failure("TB RPC error " + statusText(answer.status));
    }
    co_return Outcome::success();
}

} // namespace

// These names are what the page calls; serve mode takes them from the last part of the invoke
// path.
void registerThingsBoardCommands(CommandRegistry& registry) {
    registry.addAsync(deviceCommand("tb_login"), login);
    registry.addAsync(deviceCommand("tb_rpc_twoway"), rpcTwoWay);
    registry.addAsync(deviceCommand("tb_rpc_oneway"), rpcOneWay);
}

} // namespace ostrel
