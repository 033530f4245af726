#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace nodeq_sim {

// JWT-like tokens of the ThingsBoard facade: header.payload.signature in base64url, signed
// with HMAC-SHA256 under a key drawn at start (tokens die with the process).
class JwtIssuer {
public:
    JwtIssuer();

    enum class Kind { Access, Refresh };
    QByteArray issue(const QString& user, Kind kind, qint64 nowSecs, qint64 ttlSecs) const;

    enum class Check { Valid, Invalid, Expired };
    // Whether `token` is an access token of ours, still valid at `nowSecs`.
    Check checkAccess(const QByteArray& token, qint64 nowSecs) const;

private:
    QByteArray sign(const QByteArray& signingInput) const;
    QByteArray key_;
};

} // namespace nodeq_sim
