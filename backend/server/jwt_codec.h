#pragma once

#include "core/base/errors.h"
#include "core/base/timestamp.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>

namespace marvola::server {

// Why a token was refused; the message is safe to show (no token content).
class TokenError : public Error {
public:
    using Error::Error;
    QLatin1String typeName() const noexcept override { return QLatin1String("TokenError"); }
};

// Access tokens as the platform makes them: HS256 over the server's secret.
// Only HS256 is accepted, whatever a token's header claims ("none" included).
class JwtCodec {
public:
    explicit JwtCodec(QByteArray secret);

    QString sign(const nlohmann::json &claims) const;
    // The claims of a token this server signed, unexpired at `now` give or
    // take 30 seconds of clock skew (an "exp" claim is required). Throws
    // TokenError otherwise.
    nlohmann::json verify(const QString &token, Timestamp now) const;

private:
    QByteArray m_secret;
};

} // namespace marvola::server
