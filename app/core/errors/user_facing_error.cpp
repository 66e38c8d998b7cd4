/*
 * Maps an exception to a sentence for the screen and logs handled errors, both by testing its
 * dynamic type. Auth and database errors are decided by their code, not their message, so the
 * wording of those errors does not reach the user; whatever has no rule gets the fallback.
 * recordHandledError passes the error, the operation and such a code on to BetaDiagnostics.
 */
#include "app/core/errors/user_facing_error.h"

#include "app/core/diagnostics/beta_diagnostics.h"
#include "app/core/errors/backend_errors.h"

#include <QHash>

namespace marvola {

namespace {

const QString fallback = QStringLiteral("Something went wrong. Please try again.");

QString authMessage(const std::optional<QString> &code)
{
    // Built on the first call and shared afterwards. A new code needs an entry here, or the lookup
    // below gives it the fallback.
    static const QHash<QString, QString> messages = [] {
        QHash<QString, QString> m;
        // Several codes may share a sentence; insert replaces, so a code listed twice would keep
        // the later one.
        auto add = [&m](std::initializer_list<const char *> codes, const char *message) {
            for (const char *code : codes)
                m.insert(QString::fromLatin1(code), QString::fromLatin1(message));
        };
        add({"invalid_credentials"}, "Email or password is incorrect.");
        add({"email_not_confirmed"}, "Confirm your email address before signing in.");
        add({"email_exists", "user_already_exists"}, "An account with this email address already exists.");
        add({"email_address_invalid", "validation_failed"}, "Check your account information and try again.");
        add({"weak_password"}, "Choose a stronger password and try again.");
        add({"same_password"}, "Choose a password you have not used for this account.");
        add({"over_email_send_rate_limit", "over_request_rate_limit"},
            "Too many attempts. Wait a few minutes and try again.");
        add({"email_provider_disabled", "signup_disabled"}, "Account creation is temporarily unavailable.");
        add({"email_address_not_authorized"}, "Email could not be sent to that address. Contact support.");
        add({"request_timeout"}, "The request took too long. Please try again.");
        add({"session_expired", "session_not_found", "refresh_token_not_found", "refresh_token_already_used"},
            "Your session has expired. Sign in again.");
        add({"user_banned"}, "This account is currently unavailable.");
        return m;
    }();
    return code ? messages.value(*code, fallback) : fallback;
}

QString databaseMessage(const std::optional<QString> &code)
{
    // Checked first because the comparisons dereference code. They are exact and case-sensitive,
    // so "22p02" would fall through to the fallback.
    if (!code)
        return fallback;
    if (*code == u"42501")
        return QStringLiteral("You do not have permission to do that.");
    if (*code == u"PGRST301" || *code == u"PGRST303")
        return QStringLiteral("Your session has expired. Sign in again.");
    if (*code == u"23505")
        return QStringLiteral("That already exists.");
    if (*code == u"23503" || *code == u"23514" || *code == u"22P02")
        return QStringLiteral("Some information is invalid. Check it and try again.");
    return fallback;
}

} // namespace

QString userFacingErrorMessage(const std::exception &error)
{
    if (dynamic_cast<const NetworkError *>(&error) || dynamic_cast<const TimeoutError *>(&error))
        return QStringLiteral("Could not connect. Check your internet connection and try again.");
    // The one branch that shows the error's own message, so whoever throws this type must word it
    // for the user.
    if (const auto *userFacing = dynamic_cast<const UserFacingException *>(&error))
        return userFacing->message();
    // Also matches classes derived from AuthError, such as AuthSessionMissingError.
    if (const auto *auth = dynamic_cast<const AuthError *>(&error))
        return authMessage(auth->code());
    if (const auto *database = dynamic_cast<const DatabaseError *>(&error))
        return databaseMessage(database->code());
    return fallback;
}

void recordHandledError(const std::exception &error, const QString &operation)
{
    // Stays empty for types other than these two, so a NetworkError is logged without a code; a
    // database error with "23505" is logged with it.
    std::optional<QString> code;
    if (const auto *auth = dynamic_cast<const AuthError *>(&error))
        code = auth->code();
    else if (const auto *database = dynamic_cast<const DatabaseError *>(&error))
        code = database->code();
    BetaDiagnostics::instance().recordFailure(QStringLiteral("handled-error"), error, operation, code);
}

} // namespace marvola
