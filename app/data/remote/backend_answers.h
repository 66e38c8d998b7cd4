#pragma once

// Readers of what the backend answers and of what the auth session stored.
// Every reader takes arbitrary bytes: a wrong shape fails with FormatError (or
// is reported as "nothing"), never with anything else.

#include "app/core/errors/backend_errors.h"
#include "app/data/remote/backend_client.h"

#include <QByteArray>
#include <QUrl>

#include <optional>

namespace marvola {

// The body as JSON; FormatError "<what> is not JSON." otherwise.
Json parseJsonAnswer(const QByteArray &body, const QString &what);

// A user object of the auth API; FormatError without a text `id`.
AuthUser readAuthUser(const Json &value);
// A session object (`expires_in` counts from `now` when `expires_at` is missing).
AuthSession readAuthSession(const Json &value, Timestamp now);
// A sign-in or sign-up answer: a session with its user, or a user alone.
AuthAnswer readAuthAnswer(const Json &value, Timestamp now);

// The error of a failed auth call, from any of the service's error shapes.
AuthError readAuthError(int status, const QByteArray &body);
// The error of a failed table or RPC call; `reason` stands in for a body that
// carries no message.
DatabaseError readDatabaseError(int status, const QByteArray &reason, const QByteArray &body);

// What a link back into the program carries for the auth session.
struct AuthCallbackLink {
    std::optional<QString> error;
    std::optional<QString> errorCode;
    std::optional<QString> errorDescription;
    std::optional<QString> code;          // PKCE: exchanged with the stored verifier
    std::optional<QString> accessToken;   // implicit: tokens in the fragment
    std::optional<QString> refreshToken;
    std::optional<qint64> expiresAt;      // seconds since the epoch
    std::optional<qint64> expiresIn;      // seconds
    QString type;                         // "recovery", "signup", ...

    bool failed() const { return error || errorCode || errorDescription; }
};
// Nothing when the link carries none of the auth keys (an invitation link, say).
std::optional<AuthCallbackLink> readAuthCallbackLink(const QUrl &link);

// The persisted session in two parts: the tokens (for secure storage) and the
// rest (for the preferences).
QString storedTokensText(const AuthSession &session);
QString storedSessionDetailsText(const AuthSession &session);
// Nothing when either part is missing, malformed or belongs to another session.
std::optional<AuthSession> readStoredSession(const std::optional<QString> &tokensText,
                                             const std::optional<QString> &detailsText);

} // namespace marvola
