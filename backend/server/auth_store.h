#pragma once

// The auth service's rows: users in auth.users and, beside them, sessions,
// refresh tokens, PKCE flow states and the one-time tokens of mail links and
// codes (backend/local/server/0001_auth_store.sql). Everything runs as the
// connection's own role in short transactions: the API roles may not read
// auth.users. Every value is a parameter.

#include "backend/server/postgres.h"

#include <QString>

#include <optional>

namespace marvola::server::auth {

struct UserRecord {
    QString id;
    QString email;
    QString encryptedPassword;
    QString emailChange; // a pending new address, or empty
    nlohmann::json appMetadata = nlohmann::json::object();
    nlohmann::json userMetadata = nlohmann::json::object();
    // Times as UTC ISO-8601 texts, empty when unset.
    QString emailConfirmedAt;
    QString confirmationSentAt;
    QString recoverySentAt;
    QString lastSignInAt;
    QString createdAt;
    QString updatedAt;
    bool banned = false;

    bool confirmed() const { return !emailConfirmedAt.isEmpty(); }
};

// The user as the platform's auth API shows it.
nlohmann::json userBody(const UserRecord &user);

struct SessionGrant {
    UserRecord user;
    QString sessionId;
    QString refreshToken; // the secret itself, handed out once
    nlohmann::json amr = nlohmann::json::array();
};

struct OneTimeToken {
    QString linkToken; // for the mail's link
    QString code;      // six digits for the mail's code
};

struct RedeemedToken {
    QString userId;
    QString type; // signup, recovery, email_change
    QString flowStateId;
    QString redirectTo;
    QString newEmail;
};

struct FlowStateRecord {
    QString id;
    QString userId;
    QString codeChallenge;
    QString codeChallengeMethod;
    QString authenticationMethod;
    double ageSeconds = 0; // since the code was issued (or the state made)
};

// BEGIN … COMMIT as the connection's own role; rolled back unless committed.
class OwnerTransaction {
public:
    explicit OwnerTransaction(PgConnection &connection);
    ~OwnerTransaction();
    OwnerTransaction(const OwnerTransaction &) = delete;
    OwnerTransaction &operator=(const OwnerTransaction &) = delete;
    nlohmann::json query(const QString &sql, const SqlParameters &parameters = {});
    void commit();

private:
    PgConnection &m_connection;
    bool m_open = false;
};

class AuthStore {
public:
    static constexpr int oneTimeTokenLifetimeSeconds = 3600;

    explicit AuthStore(PgConnection &connection);
    PgConnection &connection() { return m_connection; }

    // Look-ups ignore the case of the address.
    std::optional<UserRecord> userByEmail(OwnerTransaction &tx, const QString &email);
    std::optional<UserRecord> userById(OwnerTransaction &tx, const QString &id, bool forUpdate = false);
    UserRecord createUser(OwnerTransaction &tx, const QString &email, const QString &passwordHash,
                          const nlohmann::json &userMetadata, bool confirmed);
    void confirmEmail(OwnerTransaction &tx, const QString &userId);
    void setPassword(OwnerTransaction &tx, const QString &userId, const QString &passwordHash);
    void setUserMetadata(OwnerTransaction &tx, const QString &userId, const nlohmann::json &metadata);
    void setEmail(OwnerTransaction &tx, const QString &userId, const QString &email);
    void setPendingEmail(OwnerTransaction &tx, const QString &userId, const QString &email);

    // A new session with its first refresh token; records the sign-in.
    SessionGrant createSession(OwnerTransaction &tx, const QString &userId, const QString &method);
    struct SessionLimits {
        int reuseSeconds = 10;     // a rotated token still answers this long
        int timeboxSeconds = 0;    // 0: sessions last until signed out
        int inactivitySeconds = 0; // 0: no refresh needed to stay alive
    };
    // Rotates a refresh token (see the reuse rules in auth_store.cpp). Throws
    // AuthError; a detected reuse is committed (the family revoked) first.
    SessionGrant refresh(const QString &refreshToken, const SessionLimits &limits);
    // Whether the session exists and is not revoked.
    bool sessionIsLive(OwnerTransaction &tx, const QString &sessionId);
    // scope: global (all of the user's sessions), local (this one), others.
    void revokeSessions(OwnerTransaction &tx, const QString &userId, const QString &sessionId, const QString &scope);

    QString createFlowState(OwnerTransaction &tx, const QString &userId, const QString &challenge,
                            const QString &method, const QString &authenticationMethod);
    // A new auth code for the flow state (returned once, stored hashed).
    QString issueAuthCode(OwnerTransaction &tx, const QString &flowStateId);
    std::optional<FlowStateRecord> flowStateByAuthCode(OwnerTransaction &tx, const QString &authCode);
    void deleteFlowState(OwnerTransaction &tx, const QString &flowStateId);

    // Replaces the user's earlier token of the type; stamps the sent time.
    OneTimeToken issueOneTimeToken(OwnerTransaction &tx, const QString &userId, const QString &type,
                                   const QString &flowStateId, const QString &redirectTo, const QString &newEmail);
    // Each consumes the token when it matches and is unexpired.
    std::optional<RedeemedToken> redeemLink(OwnerTransaction &tx, const QString &linkToken, const QStringList &types);
    std::optional<RedeemedToken> redeemCode(OwnerTransaction &tx, const QString &userId, const QString &code,
                                            const QStringList &types);

private:
    PgConnection &m_connection;
};

} // namespace marvola::server::auth
