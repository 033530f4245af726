/*
 * Builds and verifies compact signed tokens without keeping any record of those issued: a token is
 * judged by its signature, its scope and its expiry alone. issue() encodes a header and a payload,
 * joins them with a dot and appends sign() of that text; checkAccess() recomputes the signature
 * over the first two parts before it reads any claim. Both depend on the one key filled in the
 * constructor, so a token verifies only with the instance that issued it.
 */
#include "thingsboard/jwt.h"

#include "rpc/json_text.h"

#include <QList>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QUuid>
#include <nlohmann/json.hpp>

namespace nodeq_sim {
namespace {

using Json = nlohmann::json;

constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
constexpr char kIssuer[] = "nodeq-sim";
constexpr char kAccessScope[] = "TENANT_ADMIN";
constexpr char kRefreshScope[] = "REFRESH_TOKEN";

QByteArray encode(const Json& value) {
    return QByteArray::fromStdString(value.dump()).toBase64(kBase64Url);
}

// Gathers the differences of all bytes before deciding, so the time taken does not tell how much
// of a signature matched. Only unequal lengths end early.
bool sameBytes(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

JwtIssuer::JwtIssuer() : key_(32, '\0') {
    // fillRange counts 32-bit words, not bytes: 32 / 4 = 8 words fill the whole key.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(key_.data()),
                                          key_.size() / qsizetype(sizeof(quint32)));
}

QByteArray JwtIssuer::sign(const QByteArray& signingInput) const {
    return QMessageAuthenticationCode::hash(signingInput, key_, QCryptographicHash::Sha256)
        .toBase64(kBase64Url);
}

QByteArray JwtIssuer::issue(const QString& user, Kind kind, qint64 nowSecs,
                            qint64 ttlSecs) const {
    const Json header = {{"alg", "HS256"}, {"typ", "JWT"}};
    const Json payload = {
        {"sub", user.toStdString()},
        {"scopes", {kind == Kind::Access ? kAccessScope : kRefreshScope}},
        {"jti", QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()},
        {"iss", kIssuer},
        {"iat", nowSecs},
        {"exp", nowSecs + ttlSecs}};
    const QByteArray input = encode(header) + '.' + encode(payload);
    return input + '.' + sign(input);
}

JwtIssuer::Check JwtIssuer::checkAccess(const QByteArray& token, qint64 nowSecs) const {
    const QList<QByteArray> parts = token.split('.');
    if (parts.size() != 3 || !sameBytes(sign(parts[0] + '.' + parts[1]), parts[2]))
        return Check::Invalid;
    const auto decoded =
        QByteArray::fromBase64Encoding(parts[1], kBase64Url | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return Check::Invalid;
    const Json payload = parseJsonText(decoded.decoded);
    // Refresh tokens carry a good signature under the same key; the scope comparison is what keeps
    // them from passing as access tokens.
    if (!payload.is_object() || !payload.contains("scopes") ||
        payload["scopes"] != Json::array({kAccessScope}) || !payload.contains("exp") ||
        !payload["exp"].is_number_integer())
        return Check::Invalid;
    // The second named by exp already counts as expired: issued at 1000 for 60 seconds, a token is
    // valid at 1059 and expired at 1060.
    return payload["exp"].get<qint64>() > nowSecs ? Check::Valid : Check::Expired;
}

} // namespace nodeq_sim
