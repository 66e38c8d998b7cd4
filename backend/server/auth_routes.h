#pragma once

// `/auth/v1`: the platform's auth API (sign-up, password, refresh and PKCE
// grants, logout, the user, recovery and verification) over auth.users and
// the local auth store, on the server's one database connection.

#include "backend/server/auth_errors.h"
#include "backend/server/auth_rate_limit.h"
#include "backend/server/auth_store.h"
#include "backend/server/jwt_codec.h"
#include "backend/server/server_config.h"

#include <functional>

class QHttpServer;
class QHttpServerRequest;

namespace marvola::server {

class AuthRoutes {
public:
    static constexpr int accessTokenSeconds = 3600;
    static constexpr int flowStateSeconds = 300;

    AuthRoutes(PgConnection &database, const JwtCodec &tokens, QString publishableKey, const ServerConfig &config);
    void install(QHttpServer &http);
    // The server's own address (https://host:port): the tokens' issuer and
    // the mail links' base. Known only once the server listens.
    void setBaseUrl(const QString &url);

private:
    struct Authenticated {
        nlohmann::json claims;
        auth::UserRecord user;
        QString sessionId;
    };

    QHttpServerResponse guarded(const QHttpServerRequest &request, bool needsKey,
                                const std::function<QHttpServerResponse()> &handler);

    QHttpServerResponse signUp(const QHttpServerRequest &request);
    QHttpServerResponse token(const QHttpServerRequest &request);
    QHttpServerResponse passwordGrant(const nlohmann::json &body, const QString &client);
    QHttpServerResponse refreshGrant(const nlohmann::json &body);
    QHttpServerResponse pkceGrant(const nlohmann::json &body);
    QHttpServerResponse logout(const QHttpServerRequest &request);
    QHttpServerResponse getUser(const QHttpServerRequest &request);
    QHttpServerResponse updateUser(const QHttpServerRequest &request);
    QHttpServerResponse recover(const QHttpServerRequest &request);
    QHttpServerResponse verifyCode(const QHttpServerRequest &request);
    QHttpServerResponse verifyLink(const QHttpServerRequest &request);

    Authenticated authenticate(const QHttpServerRequest &request, auth::OwnerTransaction &tx);
    nlohmann::json sessionBody(const auth::SessionGrant &grant) const;
    // Applies a redeemed token to its user (confirms, or moves the address).
    void applyToken(auth::OwnerTransaction &tx, const auth::RedeemedToken &token);
    // Writes the mail with the token's link and code.
    void sendMail(const QString &to, const QString &type, const auth::OneTimeToken &token, const QString &redirectTo) const;
    QString clientOf(const QHttpServerRequest &request) const;
    void limitMail(const QString &email, const QString &client);
    // `candidate` if it leads to the site or the application, else empty.
    QString allowedRedirect(const QString &candidate) const;
    QString defaultRedirect() const;
    QString passwordHash(const QByteArray &password) const;

    auth::AuthStore m_store;
    const JwtCodec &m_tokens;
    QString m_publishableKey;
    ServerConfig m_config;
    QString m_baseUrl;
    auth::RateLimiter m_signInLimiter;
    auth::RateLimiter m_mailLimiter;
    QString m_unknownUserHash; // verified against when an address has no account
};

} // namespace marvola::server
