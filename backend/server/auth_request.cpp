/*
 * Turns the raw body of an auth request into checked values, and throws an AuthError for whatever
 * does not fit. requestBody() comes first and yields a JSON object, which the field readers and
 * pkceOf() then take. Absent and null fields come back empty rather than as errors, so each caller
 * decides which fields it requires. The functions share no state beyond their compiled patterns.
 */
#include "backend/server/auth_request.h"

#include "backend/server/api_routes.h"

#include <QHttpServerRequest>
#include <QRegularExpression>

namespace marvola::server::auth {

namespace {

constexpr int minimumPasswordLength = 6;
constexpr int maximumPasswordLength = 72;

AuthError badJson(const QString &detail)
{
    return AuthError(400, QStringLiteral("bad_json"), QStringLiteral("Could not parse request body as JSON: ") + detail);
}

const nlohmann::json *valueOf(const nlohmann::json &body, const char *name)
{
    const auto it = body.find(name);
    if (it == body.end() || it->is_null())
        return nullptr;
    if (!it->is_string())
        throw badJson(QStringLiteral("\"%1\" must be a string").arg(QLatin1String(name)));
    // Points into body, so it is valid only while the caller's object lives and stays unchanged.
    return &*it;
}

} // namespace

AuthError validationError(const QString &message)
{
    return AuthError(400, QStringLiteral("validation_failed"), message);
}

nlohmann::json requestBody(const QHttpServerRequest &request)
{
    const QByteArray body = request.body();
    if (body.size() > ApiRoutes::maximumBodyBytes)
        throw AuthError(413, QStringLiteral("validation_failed"), QStringLiteral("Request body too large"));
    // A blank body counts as {}, so the caller's own check names the missing field instead of a
    // parse error.
    if (body.trimmed().isEmpty())
        return nlohmann::json::object();
    // The last argument turns parse exceptions off; failure shows as a discarded value, tested
    // next.
    nlohmann::json json = nlohmann::json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    if (json.is_discarded())
        throw badJson(QStringLiteral("invalid JSON"));
    if (!json.is_object())
        throw badJson(QStringLiteral("the body must be an object"));
    return json;
}

QString textField(const nlohmann::json &body, const char *name)
{
    const nlohmann::json *value = valueOf(body, name);
    return value ? QString::fromStdString(value->get<std::string>()) : QString();
}

QByteArray bytesField(const nlohmann::json &body, const char *name)
{
    const nlohmann::json *value = valueOf(body, name);
    return value ? QByteArray::fromStdString(value->get<std::string>()) : QByteArray();
}

QString validEmail(const QString &email)
{
    // A domain label has at most 1 + 61 + 1 = 63 characters and neither starts nor ends with a
    // hyphen. The dotted part may be absent, so user@localhost passes.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^[a-zA-Z0-9.!#$%&'*+/=?^_`{|}~-]+@[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?(?:\.[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)*$)"));
    // Checked before matching, so the pattern never runs on an overlong address.
    if (email.size() > 255)
        throw validationError(QStringLiteral("An email address is too long"));
    if (!pattern.match(email).hasMatch())
        throw validationError(QStringLiteral("Unable to validate email address: invalid format"));
    return email.toLower();
}

void checkPasswordStrength(const QByteArray &password)
{
    // The minimum counts decoded UTF-16 units, the maximum below counts bytes. Forty times "é" is
    // 40 units but 80 bytes, so it passes here and is refused there.
    if (QString::fromUtf8(password).size() < minimumPasswordLength)
        throw AuthError::weakPassword(QStringLiteral("Password should be at least %1 characters.").arg(minimumPasswordLength),
                                      {QStringLiteral("length")});
    if (password.size() > maximumPasswordLength)
        throw validationError(QStringLiteral("Password cannot be longer than %1 characters").arg(maximumPasswordLength));
}

PkceParameters pkceOf(const nlohmann::json &body)
{
    PkceParameters pkce{textField(body, "code_challenge"), textField(body, "code_challenge_method").toLower()};
    // Both or neither: one without the other is refused, and from here on an empty challenge means
    // an empty method too.
    if (pkce.challenge.isEmpty() != pkce.method.isEmpty())
        throw validationError(QStringLiteral("PKCE flow requires code_challenge_method and code_challenge"));
    if (pkce.challenge.isEmpty())
        return pkce;
    static const QRegularExpression allowed(QStringLiteral("^[a-zA-Z._~0-9-]+$"));
    if (pkce.challenge.size() < 43 || pkce.challenge.size() > 128)
        throw validationError(QStringLiteral("code challenge has to be between 43 and 128 characters"));
    if (!allowed.match(pkce.challenge).hasMatch())
        throw validationError(QStringLiteral("code challenge can only contain alphanumeric characters, hyphens, periods, underscores and tildes"));
    // The method was lowered when read, so "S256" is accepted and callers see "s256".
    if (pkce.method != u"s256" && pkce.method != u"plain")
        throw validationError(QStringLiteral("code challenge method not supported"));
    return pkce;
}

} // namespace marvola::server::auth
