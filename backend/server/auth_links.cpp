// Recovery and verification: the mails' links and codes.

#include "backend/server/auth_routes.h"

#include "backend/server/auth_request.h"

#include <QHttpServerRequest>
#include <QUrl>
#include <QUrlQuery>

namespace marvola::server {

using namespace auth;
using Json = nlohmann::json;

namespace {

// The stored token types a verification type may redeem.
QStringList tokenTypesOf(const QString &type)
{
    // Both names redeem the same stored type, so a signup token is also accepted as an invite.
    if (type == u"signup" || type == u"invite")
        return {QStringLiteral("signup")};
    if (type == u"recovery" || type == u"magiclink")
        return {QStringLiteral("recovery")};
    // The one name that covers two stored types: the caller need not know whether the mail was for
    // signup or recovery.
    if (type == u"email")
        return {QStringLiteral("signup"), QStringLiteral("recovery")};
    if (type == u"email_change")
        return {QStringLiteral("email_change")};
    // An empty list marks an unsupported type; verifyCode and verifyLink turn it into a 400 before
    // opening a transaction.
    return {};
}

// Joins the pairs in the order given. Only values are percent-encoded, so keys must be plain
// already: "User is banned" becomes "User%20is%20banned", and an empty value leaves "sb=".
QString fragmentOf(const QList<std::pair<QString, QString>> &items)
{
    QStringList parts;
    for (const auto &[key, value] : items)
        parts << key + u'=' + QString::fromLatin1(QUrl::toPercentEncoding(value));
    return parts.join(u'&');
}

// Replaces a fragment the target already has, since a URL can hold only one: "/a#old" with "x=1"
// gives "/a#x=1".
QString withFragment(const QString &target, const QString &fragment)
{
    const qsizetype hash = target.indexOf(u'#');
    return (hash < 0 ? target : target.left(hash)) + u'#' + fragment;
}

// A 303 makes the browser fetch the location with GET.
QHttpServerResponse seeOther(const QString &location)
{
    QHttpServerResponse response(QHttpServerResponse::StatusCode::SeeOther);
    response.setHeader(QByteArrayLiteral("Location"), location.toUtf8());
    return response;
}

// Null for a status without an OAuth name, such as 422; verifyLink then leaves out the "error"
// item and sends only the code and description.
const char *oauthErrorFor(int status)
{
    switch (status) {
    case 400: return "invalid_request";
    case 401: return "unauthorized_client";
    case 403: return "access_denied";
    case 500: return "server_error";
    case 503: return "temporarily_unavailable";
    default: return nullptr;
    }
}

} // namespace

// Gives a redeemed token its effect, inside the caller's transaction and before a session or auth
// code is issued. A throw here skips the caller's commit.
void AuthRoutes::applyToken(OwnerTransaction &tx, const RedeemedToken &token)
{
    const auto user = m_store.userById(tx, token.userId);
    if (user && user->banned)
        throw AuthError(403, QStringLiteral("user_banned"), QStringLiteral("User is banned"));
    if (token.type == u"email_change") {
        const auto holder = m_store.userByEmail(tx, token.newEmail);
        // The address may have been taken since the change was requested. Finding the same user is
        // no conflict, so that case passes.
        if (holder && holder->id != token.userId)
            throw AuthError(422, QStringLiteral("email_exists"), QStringLiteral("A user with this email address has already been registered"));
        m_store.setEmail(tx, token.userId, token.newEmail);
    } else {
        // Following a recovery link proves the address as well.
        m_store.confirmEmail(tx, token.userId);
    }
}

// Known and unknown addresses get the same empty object with status 200; only a known one gets a
// token and a mail.
QHttpServerResponse AuthRoutes::recover(const QHttpServerRequest &request)
{
    const Json body = requestBody(request);
    const QString rawEmail = textField(body, "email").trimmed();
    if (rawEmail.isEmpty())
        throw validationError(QStringLiteral("Password recovery requires an email"));
    const QString email = validEmail(rawEmail);
    const PkceParameters pkce = pkceOf(body);
    // An empty result means no usable redirect was given, and the default takes its place.
    QString redirect = allowedRedirect(request.query().queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded));
    if (redirect.isEmpty())
        redirect = defaultRedirect();
    // Counted for unknown addresses too, so that the answer tells nothing.
    limitMail(email, clientOf(request));

    OwnerTransaction tx(m_store.connection());
    const auto user = m_store.userByEmail(tx, email);
    if (!user)
        return jsonResponse(Json::object());
    // Stays empty without a PKCE challenge. This decides how verifyLink ends later: with a flow
    // state it hands out an auth code, without one the session itself.
    QString flowState;
    if (!pkce.challenge.isEmpty())
        flowState = m_store.createFlowState(tx, user->id, pkce.challenge, pkce.method, QStringLiteral("recovery"));
    // The redirect is stored with the token, so verifyLink can fall back on it when the link's own
    // parameter yields none.
    const OneTimeToken token = m_store.issueOneTimeToken(tx, user->id, QStringLiteral("recovery"), flowState, redirect, {});
    // Sent before the commit, so that an exception while sending leaves no committed token whose
    // mail never went out.
    sendMail(user->email, QStringLiteral("recovery"), token, redirect);
    tx.commit();
    return jsonResponse(Json::object());
}

QHttpServerResponse AuthRoutes::verifyCode(const QHttpServerRequest &request)
{
    const Json body = requestBody(request);
    const QString type = textField(body, "type");
    const QString code = textField(body, "token").trimmed();
    const QString linkToken = textField(body, "token_hash").trimmed();
    const QString email = textField(body, "email").trimmed().toLower();
    if (type.isEmpty())
        throw AuthError(400, QStringLiteral("validation_failed"), QStringLiteral("Verify requires a verification type"));
    const QStringList types = tokenTypesOf(type);
    if (types.isEmpty())
        throw AuthError(400, QStringLiteral("validation_failed"), QStringLiteral("Unsupported verification type"));
    // The two tests are equal when both values are missing or both are present, so exactly one of
    // them gets through.
    if (code.isEmpty() == linkToken.isEmpty())
        throw AuthError(400, QStringLiteral("validation_failed"), QStringLiteral("Verify requires either a token or a token hash"));
    // A six-digit code is looked up for one user and needs the address; a link token is looked up
    // by itself.
    if (!code.isEmpty() && email.isEmpty())
        throw AuthError(400, QStringLiteral("validation_failed"), QStringLiteral("Verify requires an email address with the token"));
    // Six digits are guessable: attempts count like sign-ins.
    QStringList keys{QStringLiteral("client:") + clientOf(request)};
    // With a link token and no address, the attempt counts against the client alone.
    if (!email.isEmpty())
        keys << QStringLiteral("email:") + email;
    if (!m_signInLimiter.allow(keys))
        throw AuthError(429, QStringLiteral("over_request_rate_limit"), QStringLiteral("Request rate limit reached"));

    OwnerTransaction tx(m_store.connection());
    std::optional<RedeemedToken> token;
    if (!linkToken.isEmpty()) {
        token = m_store.redeemLink(tx, linkToken, types);
        if (!token)
            throw AuthError(403, QStringLiteral("otp_expired"), QStringLiteral("Email link is invalid or has expired"));
    } else {
        auto user = m_store.userByEmail(tx, email);
        // In an address change the caller may give the new address, which userByEmail does not
        // find while it is still pending in email_change. The user is then found through that
        // column.
        if (!user && type == u"email_change") {
            const Json rows = tx.query(QStringLiteral("select id::text as id from auth.users where lower(email_change) = lower($1) limit 1"),
                                       {email});
            if (!rows.empty())
                user = m_store.userById(tx, QString::fromStdString(rows[0]["id"].get<std::string>()));
        }
        if (user)
            token = m_store.redeemCode(tx, user->id, code, types);
        // An unknown address and a wrong code end here alike, so the answer does not tell which it
        // was.
        if (!token)
            throw AuthError(403, QStringLiteral("otp_expired"), QStringLiteral("Token has expired or is invalid"));
    }
    applyToken(tx, *token);
    // The session goes straight back to the caller, so no auth code will be exchanged for this
    // flow.
    if (!token->flowStateId.isEmpty())
        m_store.deleteFlowState(tx, token->flowStateId);
    // Created in the transaction that redeemed the token, so one commit covers both.
    const SessionGrant grant = m_store.createSession(tx, token->userId, QStringLiteral("otp"));
    tx.commit();
    return jsonResponse(sessionBody(grant));
}

// Bad parameters throw to the caller as ordinary errors. From the try block on, an AuthError
// becomes a redirect, because a browser is following the link.
QHttpServerResponse AuthRoutes::verifyLink(const QHttpServerRequest &request)
{
    const QUrlQuery query = request.query();
    const QString type = query.queryItemValue(QStringLiteral("type"), QUrl::FullyDecoded);
    const QString linkToken = query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    if (type.isEmpty())
        throw AuthError(400, QStringLiteral("validation_failed"), QStringLiteral("Verify requires a verification type"));
    const QStringList types = tokenTypesOf(type);
    if (types.isEmpty())
        throw AuthError(400, QStringLiteral("validation_failed"), QStringLiteral("Unsupported verification type"));
    if (linkToken.isEmpty())
        throw AuthError(400, QStringLiteral("validation_failed"), QStringLiteral("Verify requires a token or a token hash"));
    // The first of three choices: this parameter, then the redirect stored with the token, then
    // the default.
    QString target = allowedRedirect(query.queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded));

    // Captures target by reference, so it uses whichever redirect has been settled when the
    // failure occurs. An expired link gives
    // "#error=access_denied&error_code=otp_expired&error_description=...&sb=".
    const auto failure = [&target, this](const AuthError &error) {
        if (target.isEmpty())
            target = defaultRedirect();
        QList<std::pair<QString, QString>> items;
        if (const char *oauth = oauthErrorFor(error.status()))
            items.append({QStringLiteral("error"), QString::fromLatin1(oauth)});
        items.append({QStringLiteral("error_code"), error.code()});
        items.append({QStringLiteral("error_description"), error.message()});
        items.append({QStringLiteral("sb"), QString()});
        return seeOther(withFragment(target, fragmentOf(items)));
    };
    try {
        OwnerTransaction tx(m_store.connection());
        const auto token = m_store.redeemLink(tx, linkToken, types);
        if (!token) {
            tx.commit(); // an expired token is gone for good
            return failure(AuthError(403, QStringLiteral("otp_expired"), QStringLiteral("Email link is invalid or has expired")));
        }
        if (target.isEmpty())
            target = allowedRedirect(token->redirectTo);
        if (target.isEmpty())
            target = defaultRedirect();
        applyToken(tx, *token);
        // Unlike in verifyCode the flow state is kept, since the auth code is issued for it.
        if (!token->flowStateId.isEmpty()) {
            // PKCE: the application exchanges the code with its verifier.
            const QString code = m_store.issueAuthCode(tx, token->flowStateId);
            tx.commit();
            QUrl url(target);
            QUrlQuery targetQuery(url);
            // Drops an earlier code so that the application sees just one: "?a=1&code=old" becomes
            // "?a=1&code=new". The code travels in the query, where the application's server can
            // read it.
            targetQuery.removeAllQueryItems(QStringLiteral("code"));
            targetQuery.addQueryItem(QStringLiteral("code"), code);
            url.setQuery(targetQuery);
            return seeOther(url.toString(QUrl::FullyEncoded));
        }
        const SessionGrant grant = m_store.createSession(tx, token->userId, QStringLiteral("otp"));
        tx.commit();
        const Json session = sessionBody(grant);
        // Browsers do not send the fragment to the server, so the tokens reach only the page at
        // the target.
        return seeOther(withFragment(
            target, fragmentOf({{QStringLiteral("access_token"), QString::fromStdString(session["access_token"].get<std::string>())},
                                {QStringLiteral("expires_at"), QString::number(session["expires_at"].get<qint64>())},
                                {QStringLiteral("expires_in"), QString::number(accessTokenSeconds)},
                                {QStringLiteral("refresh_token"), grant.refreshToken},
                                {QStringLiteral("token_type"), QStringLiteral("bearer")},
                                {QStringLiteral("type"), token->type},
                                {QStringLiteral("sb"), QString()}})));
    } catch (const AuthError &error) {
        // A banned user arrives here with 403 and gets "error=access_denied"; a taken address has
        // 422 and gets no "error" item. Exceptions of other types pass on to the caller.
        return failure(error);
    }
}

} // namespace marvola::server
