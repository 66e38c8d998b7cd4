/*
 * Turns answers of the auth service and the database, callback links and stored texts into typed
 * values. Answers that should hold a user or session are read strictly and throw FormatError,
 * while error answers, links and stored sessions are read leniently and end in a fallback message
 * or none. The small readers at the top report a missing or mistyped field as none and leave it to
 * their callers whether that is fatal. A session is stored as two texts, which are accepted again
 * only as a matching pair.
 */
#include "app/data/remote/backend_answers.h"

#include <QUrlQuery>

#include <cmath>

namespace marvola {

namespace {

// Seconds since the epoch that a Timestamp can hold comfortably (up to 9999-12-31).
constexpr qint64 latestSeconds = 253402300799;

// Also gives none for a value that is not an object, including the discarded result of a failed
// parse, so the error readers can pass on whatever they got.
std::optional<QString> textOf(const Json &object, const char *key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return QString::fromStdString(found->get_ref<const std::string &>());
}

std::optional<QString> nonEmptyTextOf(const Json &object, const char *key)
{
    auto text = textOf(object, key);
    if (text && text->isEmpty())
        return std::nullopt;
    return text;
}

// A whole number of seconds within the Timestamp's range.
std::optional<qint64> secondsOf(const Json &object, const char *key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number())
        return std::nullopt;
    const double value = found->get<double>();
    // Checked before the cast, because converting a double outside qint64's range is undefined. A
    // fraction is cut, 3599.9 to 3599.
    if (!std::isfinite(value) || value < 0 || value > double(latestSeconds))
        return std::nullopt;
    return qint64(value);
}

// Callers keep to latestSeconds, whose product here is about 2.5e17 and well within qint64.
Timestamp fromSeconds(qint64 seconds)
{
    return Timestamp::fromMicrosecondsSinceEpoch(seconds * 1000000);
}

// The same limits for numbers written as text in a link; trailing characters, as in "3600x", also
// give none.
std::optional<qint64> secondsText(const QString &text)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < 0 || value > latestSeconds)
        return std::nullopt;
    return value;
}

// Has the shape of the service's own user object, so readAuthUser can read it back from storage. A
// missing email is left out, not written as null.
Json userJson(const AuthUser &user)
{
    Json json{{"id", user.id.toStdString()}, {"user_metadata", user.userMetadata}};
    if (user.email)
        json["email"] = user.email->toStdString();
    return json;
}

} // namespace

Json parseJsonAnswer(const QByteArray &body, const QString &what)
{
    // With exceptions turned off, a failed parse yields a discarded value, which becomes the
    // program's own FormatError.
    Json value = Json::parse(body.begin(), body.end(), nullptr, false);
    if (value.is_discarded())
        throw FormatError(what + QStringLiteral(" is not JSON."));
    return value;
}

AuthUser readAuthUser(const Json &value)
{
    const auto id = nonEmptyTextOf(value, "id");
    if (!id)
        throw FormatError(QStringLiteral("The auth service returned a user without an id."));
    AuthUser user;
    user.id = *id;
    user.email = nonEmptyTextOf(value, "email");
    const auto metadata = value.find("user_metadata");
    // Metadata of another type is ignored rather than failing the sign-in.
    if (metadata != value.end() && metadata->is_object())
        user.userMetadata = *metadata;
    return user;
}

AuthSession readAuthSession(const Json &value, Timestamp now)
{
    const auto accessToken = nonEmptyTextOf(value, "access_token");
    const auto refreshToken = nonEmptyTextOf(value, "refresh_token");
    if (!accessToken || !refreshToken)
        throw FormatError(QStringLiteral("The auth service returned a session without its tokens."));
    AuthSession session;
    session.accessToken = *accessToken;
    session.refreshToken = *refreshToken;
    // The absolute time is preferred; otherwise the lifetime is added to `now`, so 3600 received
    // at second 1000 gives 4600. `now` should therefore be close to the moment of the answer.
    if (const auto expiresAt = secondsOf(value, "expires_at"))
        session.expiresAt = fromSeconds(*expiresAt);
    else if (const auto expiresIn = secondsOf(value, "expires_in"))
        session.expiresAt = Timestamp::fromMicrosecondsSinceEpoch(now.microsecondsSinceEpoch() + *expiresIn * 1000000);
    else
        throw FormatError(QStringLiteral("The auth service returned a session without its expiry."));
    const auto user = value.find("user");
    if (user == value.end() || !user->is_object())
        throw FormatError(QStringLiteral("The auth service returned a session without a user."));
    session.user = readAuthUser(*user);
    return session;
}

AuthAnswer readAuthAnswer(const Json &value, Timestamp now)
{
    if (!value.is_object())
        throw FormatError(QStringLiteral("The auth service returned an invalid object."));
    AuthAnswer answer;
    // A session is looked for first, then a bare user, then a user nested under "user". If none
    // fits, the answer comes back with neither and no error, so callers must check.
    if (value.contains("access_token")) {
        answer.session = readAuthSession(value, now);
        answer.user = answer.session->user;
    } else if (value.contains("id")) {
        answer.user = readAuthUser(value);
    } else if (const auto user = value.find("user"); user != value.end() && user->is_object()) {
        answer.user = readAuthUser(*user);
    }
    return answer;
}

AuthError readAuthError(int status, const QByteArray &body)
{
    const Json value = Json::parse(body.begin(), body.end(), nullptr, false);
    // {code: "<error code>", message} with the API version header; {code: <status>,
    // error_code, msg} without it; {error, error_description} from OAuth-style grants.
    std::optional<QString> code = nonEmptyTextOf(value, "error_code");
    // In {code: 400, msg: ...} the code is a number, not text, and so is not taken for an error
    // code.
    if (!code)
        code = nonEmptyTextOf(value, "code");
    std::optional<QString> message;
    // The first non-empty text wins. "error" comes last because it is a short code, used only when
    // no description goes with it.
    for (const char *key : {"msg", "message", "error_description", "error"}) {
        if ((message = nonEmptyTextOf(value, key)))
            break;
    }
    if (!message)
        message = QStringLiteral("The auth service answered with status %1.").arg(status);
    return AuthError(*message, status, code);
}

// Falls back from the body's message to the HTTP reason and then to the status. The code comes
// from the body alone, so a failure without a JSON body has none and isRefusedForGood treats it as
// retryable.
DatabaseError readDatabaseError(int status, const QByteArray &reason, const QByteArray &body)
{
    const Json value = Json::parse(body.begin(), body.end(), nullptr, false);
    std::optional<QString> message = nonEmptyTextOf(value, "message");
    if (!message) {
        message = QString::fromLatin1(reason).trimmed();
        if (message->isEmpty())
            message = QStringLiteral("The server answered with status %1.").arg(status);
    }
    return DatabaseError(*message, nonEmptyTextOf(value, "code"), textOf(value, "details"), textOf(value, "hint"));
}

std::optional<AuthCallbackLink> readAuthCallbackLink(const QUrl &link)
{
    if (!link.isValid())
        return std::nullopt;
    QHash<QString, QString> values;
    // The query first; the fragment (implicit grant) wins where both carry a key.
    for (const QString &part : {link.query(QUrl::FullyEncoded), link.fragment(QUrl::FullyEncoded)}) {
        // Split while still encoded and decoded afterwards, so a%26b stays one value, a&b, instead
        // of breaking at the ampersand.
        const QUrlQuery query(part);
        for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded))
            values.insert(key, value);
    }
    // A key with an empty value, such as "code=", counts as absent.
    const auto value = [&values](const char *key) -> std::optional<QString> {
        const QString text = values.value(QString::fromLatin1(key));
        return text.isEmpty() ? std::nullopt : std::optional(text);
    };
    AuthCallbackLink result;
    result.error = value("error");
    result.errorCode = value("error_code");
    result.errorDescription = value("error_description");
    result.code = value("code");
    result.accessToken = value("access_token");
    result.refreshToken = value("refresh_token");
    // An unreadable expiry is left unset and does not reject the link.
    if (const auto text = value("expires_at"))
        result.expiresAt = secondsText(*text);
    if (const auto text = value("expires_in"))
        result.expiresIn = secondsText(*text);
    result.type = values.value(QStringLiteral("type"));
    // A link that carries no failure, code or access token is not an auth callback.
    if (!result.failed() && !result.code && !result.accessToken)
        return std::nullopt;
    return result;
}

// The user's id goes along with the tokens so that readStoredSession can match them with the
// separately stored details.
QString storedTokensText(const AuthSession &session)
{
    const Json json{{"user_id", session.user.id.toStdString()},
                    {"access_token", session.accessToken.toStdString()},
                    {"refresh_token", session.refreshToken.toStdString()}};
    return QString::fromStdString(json.dump());
}

QString storedSessionDetailsText(const AuthSession &session)
{
    // Cut to whole seconds, the unit readStoredSession expects.
    const Json json{{"expires_at", session.expiresAt.microsecondsSinceEpoch() / 1000000}, {"user", userJson(session.user)}};
    return QString::fromStdString(json.dump());
}

// Any missing, damaged or mismatched part gives none instead of an error. An expired session is
// still returned, with its expiry for the caller to judge.
std::optional<AuthSession> readStoredSession(const std::optional<QString> &tokensText,
                                             const std::optional<QString> &detailsText)
{
    if (!tokensText || !detailsText)
        return std::nullopt;
    // Named because both iterators passed to the parser must come from the same living array.
    const QByteArray tokensBytes = tokensText->toUtf8();
    const QByteArray detailsBytes = detailsText->toUtf8();
    const Json tokens = Json::parse(tokensBytes.begin(), tokensBytes.end(), nullptr, false);
    const Json details = Json::parse(detailsBytes.begin(), detailsBytes.end(), nullptr, false);
    const auto accessToken = nonEmptyTextOf(tokens, "access_token");
    const auto refreshToken = nonEmptyTextOf(tokens, "refresh_token");
    const auto expiresAt = secondsOf(details, "expires_at");
    if (!accessToken || !refreshToken || !expiresAt || !details.is_object())
        return std::nullopt;
    const auto user = details.find("user");
    if (user == details.end() || !user->is_object())
        return std::nullopt;
    AuthSession session;
    try {
        session.user = readAuthUser(*user);
    } catch (const FormatError &) {
        return std::nullopt;
    }
    // Refuses tokens of one user beside the details of another; a missing user_id is none and so
    // never equals the id.
    if (nonEmptyTextOf(tokens, "user_id") != session.user.id)
        return std::nullopt;
    session.accessToken = *accessToken;
    session.refreshToken = *refreshToken;
    session.expiresAt = fromSeconds(*expiresAt);
    return session;
}

} // namespace marvola
