/*
 * Serves the auth calls over HTTP: install() binds each path to a handler run inside guarded(),
 * which checks the key and turns exceptions into error responses. Handlers validate the body
 * first; except for a refresh, store calls then share an OwnerTransaction that the handler commits
 * once its writes are done, so a throw on the way skips the commit. Calls made for a signed-in
 * user go through authenticate() in that same transaction. Grants end in sessionBody(), which
 * signs the access token, and mails are written by sendMail(); both build on the address given to
 * setBaseUrl().
 */
#include "backend/server/auth_routes.h"

#include "backend/server/mail_sink.h"

#include "backend/server/api_routes.h"
#include "backend/server/auth_crypto.h"
#include "backend/server/auth_request.h"

#include <QDateTime>
#include <QDir>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QUrl>
#include <QUuid>

namespace marvola::server {

using namespace auth;
using Json = nlohmann::json;

namespace {

AuthError noAuthorization()
{
    return AuthError(401, QStringLiteral("no_authorization"), QStringLiteral("This endpoint requires a valid Bearer token"));
}

AuthError rateLimited()
{
    return AuthError(429, QStringLiteral("over_request_rate_limit"), QStringLiteral("Request rate limit reached"));
}

} // namespace

// The codec is held by reference and must outlive this object, while the configuration is copied.
// Sign-ins are counted over five minutes and mails over an hour. The hash for unknown users is
// made once, from a random token, with the same hashing setting as real passwords, so that
// checking against it costs about the same.
AuthRoutes::AuthRoutes(PgConnection &database, const JwtCodec &tokens, QString publishableKey, const ServerConfig &config)
    : m_store(database)
    , m_tokens(tokens)
    , m_publishableKey(std::move(publishableKey))
    , m_config(config)
    , m_baseUrl(QStringLiteral("https://localhost"))
    , m_signInLimiter(config.signInRateLimit, 5 * 60)
    , m_mailLimiter(config.emailRateLimit, 60 * 60)
    , m_unknownUserHash(hashPassword(randomToken().toUtf8(), config.minimalPasswordHashing))
{
}

void AuthRoutes::setBaseUrl(const QString &url)
{
    m_baseUrl = url;
    while (m_baseUrl.endsWith(u'/'))
        m_baseUrl.chop(1);
}

void AuthRoutes::install(QHttpServer &http)
{
    using Method = QHttpServerRequest::Method;
    const auto route = [this, &http](const char *path, Method method, bool needsKey,
                                     QHttpServerResponse (AuthRoutes::*handler)(const QHttpServerRequest &)) {
        // The route keeps this, so the object must outlive the server's use of its routes.
        // Capturing request by reference in the inner lambda is fine, since guarded() runs it
        // before returning.
        http.route(QString::fromLatin1(path), method, [this, needsKey, handler](const QHttpServerRequest &request) {
            return guarded(request, needsKey, [this, handler, &request] { return (this->*handler)(request); });
        });
    };
    route("/auth/v1/signup", Method::Post, true, &AuthRoutes::signUp);
    route("/auth/v1/token", Method::Post, true, &AuthRoutes::token);
    route("/auth/v1/logout", Method::Post, true, &AuthRoutes::logout);
    // The same path is registered twice and told apart by the HTTP method.
    route("/auth/v1/user", Method::Get, true, &AuthRoutes::getUser);
    route("/auth/v1/user", Method::Put, true, &AuthRoutes::updateUser);
    route("/auth/v1/recover", Method::Post, true, &AuthRoutes::recover);
    route("/auth/v1/verify", Method::Post, true, &AuthRoutes::verifyCode);
    // Mail links are opened by a browser, which has no key to send.
    route("/auth/v1/verify", Method::Get, false, &AuthRoutes::verifyLink);
}

QHttpServerResponse AuthRoutes::guarded(const QHttpServerRequest &request, bool needsKey,
                                        const std::function<QHttpServerResponse()> &handler)
{
    // Worked out before the try block, because the catch branches need it to choose the shape of
    // the error.
    const bool versioned = wantsVersionedErrors(request);
    try {
        // The key is checked before the handler runs, so a request without it reaches neither the
        // rate limiters nor the database.
        if (needsKey && !carriesPublishableKey(request, m_publishableKey))
            return missingApiKeyResponse();
        return handler();
    } catch (const AuthError &error) {
        return errorResponse(error, versioned);
    } catch (const PgError &error) {
        // Data the database refuses (class 22, e.g. a NUL in metadata) is the client's.
        if (error.code().startsWith(QLatin1String("22")))
            return errorResponse(validationError(QStringLiteral("Invalid value: ") + error.message()), versioned);
        // The database's own message goes to the log only; the client gets a general text.
        qWarning("marvola-server: database failure in an auth call: %s", qPrintable(error.message()));
        return errorResponse(AuthError(500, QStringLiteral("unexpected_failure"), QStringLiteral("Database error")), versioned);
    } catch (const std::exception &error) {
        // Never leaves the handler: an unexpected failure is the server's.
        qWarning("marvola-server: unexpected failure in an auth call: %s", error.what());
        return errorResponse(AuthError(500, QStringLiteral("unexpected_failure"), QStringLiteral("Internal Server Error")),
                             versioned);
    }
}

QString AuthRoutes::clientOf(const QHttpServerRequest &request) const
{
    return clientAddress(request, m_config.trustedProxies).toString();
}

// Counts one mail against both the recipient and the client, so neither many clients writing to
// one address nor one client writing to many gets past the limit. The prefixes keep the two kinds
// of key apart in the shared map. The event is recorded here, before the mail is written, and
// stays counted if a later step throws.
void AuthRoutes::limitMail(const QString &email, const QString &client)
{
    if (!m_mailLimiter.allow({QStringLiteral("email:") + email, QStringLiteral("client:") + client}))
        throw AuthError(429, QStringLiteral("over_email_send_rate_limit"), QStringLiteral("Email rate limit exceeded"));
}

QString AuthRoutes::passwordHash(const QByteArray &password) const
{
    return hashPassword(password, m_config.minimalPasswordHashing);
}

QString AuthRoutes::defaultRedirect() const
{
    return m_config.appScheme + QStringLiteral("://auth-callback");
}

// Accepts any URL in the application's own scheme, and otherwise demands the site's scheme, host,
// port and path prefix. An empty result means refused or not given; callers treat both alike.
QString AuthRoutes::allowedRedirect(const QString &candidate) const
{
    if (candidate.isEmpty())
        return {};
    const QUrl url(candidate, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || !url.userInfo().isEmpty())
        return {};
    if (url.scheme().compare(m_config.appScheme, Qt::CaseInsensitive) == 0)
        return candidate;
    const QUrl site(m_config.siteUrl);
    // The closing slash makes the prefix test respect whole path segments. For a site path of
    // "/app", "/app" and "/app/x" pass, while "/apple" becomes "/apple/" and does not start with
    // "/app/".
    const QString sitePath = site.path().endsWith(u'/') ? site.path() : site.path() + u'/';
    const QString path = url.path().isEmpty() ? QStringLiteral("/") : url.path();
    if (url.scheme().compare(site.scheme(), Qt::CaseInsensitive) == 0
        && url.host().compare(site.host(), Qt::CaseInsensitive) == 0
        && url.port(url.scheme() == u"https" ? 443 : 80) == site.port(site.scheme() == u"https" ? 443 : 80)
        && (path + u'/').startsWith(sitePath) && !path.contains(QStringLiteral("/../")))
        return candidate;
    return {};
}

// Builds the answer shared by the grants and by sign-up with autoconfirm. The claims carry a copy
// of the user's address and metadata as they are now, so a later change shows up only in tokens
// signed after it.
Json AuthRoutes::sessionBody(const SessionGrant &grant) const
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // One clock reading serves both the token and the answer, so expires_at equals the exp claim:
    // issued at 1000, both say 4600.
    const qint64 expiresAt = now + accessTokenSeconds;
    const Json claims{{"iss", (m_baseUrl + QStringLiteral("/auth/v1")).toStdString()},
                      {"sub", grant.user.id.toStdString()},
                      {"aud", "authenticated"},
                      {"exp", expiresAt},
                      {"iat", now},
                      {"email", grant.user.email.toStdString()},
                      {"phone", ""},
                      {"app_metadata", grant.user.appMetadata},
                      {"user_metadata", grant.user.userMetadata},
                      {"role", "authenticated"},
                      {"aal", "aal1"},
                      {"amr", grant.amr},
                      {"session_id", grant.sessionId.toStdString()},
                      {"is_anonymous", false}};
    return Json{{"access_token", m_tokens.sign(claims).toStdString()},
                {"token_type", "bearer"},
                {"expires_in", accessTokenSeconds},
                {"expires_at", expiresAt},
                {"refresh_token", grant.refreshToken.toStdString()},
                {"user", userBody(grant.user)}};
}

void AuthRoutes::sendMail(const QString &to, const QString &type, const OneTimeToken &token, const QString &redirectTo) const
{
    // The redirect is percent-encoded so that a "?" or "&" of its own cannot end or add a
    // parameter of the link.
    const QString link = m_baseUrl + QStringLiteral("/auth/v1/verify?token=") + token.linkToken + QStringLiteral("&type=") + type
        + QStringLiteral("&redirect_to=") + QString::fromLatin1(QUrl::toPercentEncoding(redirectTo));
    struct {
        QString subject;
        QString body;
    } message;
    if (type == u"recovery") {
        message.subject = QStringLiteral("Reset your password");
        message.body = QStringLiteral("Follow this link to reset the password for your account:\n\n%1\n\n"
                                      "Or enter this code: %2\n\nIf you did not ask for this, ignore this mail.\n");
    } else if (type == u"email_change") {
        message.subject = QStringLiteral("Confirm email change");
        message.body = QStringLiteral("Follow this link to confirm the change of your e-mail address to this one:\n\n%1\n\n"
                                      "Or enter this code: %2\n");
    } else {
        // Every type other than the two above gets the sign-up text, so a new type needs its own
        // branch.
        message.subject = QStringLiteral("Confirm your signup");
        message.body = QStringLiteral("Follow this link to confirm your account:\n\n%1\n\nOr enter this code: %2\n");
    }
    // Both values must go in with one arg() call. The encoded redirect contains sequences such as
    // "%2F", and a second, chained arg() would take their "%2" for the place of the code.
    message.body = message.body.arg(link, token.code);
    writeMail(m_config.dataDirectory, to, message.subject, message.body);
}

// Identifies the caller from the Bearer token, then checks the user and session against the store
// within the caller's transaction. The signature comes first, since no claim means anything before
// it. A ban or a revoked session therefore takes effect at once, even while the token itself has
// not expired.
AuthRoutes::Authenticated AuthRoutes::authenticate(const QHttpServerRequest &request, OwnerTransaction &tx)
{
    const QByteArray header = request.value(QByteArrayLiteral("Authorization"));
    if (!header.startsWith("Bearer ") && !header.startsWith("bearer "))
        throw noAuthorization();
    // Seven is the length of "Bearer ", the same in both accepted spellings.
    const QString bearer = QString::fromUtf8(header.mid(7)).trimmed();
    if (bearer.isEmpty())
        throw noAuthorization();
    Authenticated result;
    try {
        result.claims = m_tokens.verify(bearer, Timestamp::now());
    } catch (const TokenError &error) {
        throw AuthError(403, QStringLiteral("bad_jwt"), error.message());
    }
    const auto sub = result.claims.find("sub");
    const QString subject = sub != result.claims.end() && sub->is_string() ? QString::fromStdString(sub->get<std::string>()) : QString();
    if (subject.isEmpty())
        throw AuthError(403, QStringLiteral("bad_jwt"), QStringLiteral("invalid claim: missing sub claim"));
    // Tested here so that a malformed id gets a token error instead of reaching the store lookup.
    if (QUuid::fromString(subject).isNull())
        throw AuthError(400, QStringLiteral("bad_jwt"), QStringLiteral("invalid claim: sub claim must be a UUID"));
    const auto user = m_store.userById(tx, subject, true);
    if (!user)
        throw AuthError(403, QStringLiteral("user_not_found"), QStringLiteral("User from sub claim in JWT does not exist"));
    if (user->banned)
        throw AuthError(403, QStringLiteral("user_banned"), QStringLiteral("User is banned"));
    result.user = *user;
    const auto session = result.claims.find("session_id");
    // A token without a session_id is accepted and leaves sessionId empty. Handlers that revoke
    // sessions have to allow for that.
    if (session != result.claims.end() && session->is_string() && !session->get<std::string>().empty()) {
        result.sessionId = QString::fromStdString(session->get<std::string>());
        if (QUuid::fromString(result.sessionId).isNull())
            throw AuthError(403, QStringLiteral("bad_jwt"), QStringLiteral("invalid claim: session_id claim must be a UUID"));
        if (!m_store.sessionIsLive(tx, result.sessionId))
            throw AuthError(403, QStringLiteral("session_not_found"), QStringLiteral("Session from session_id claim in JWT does not exist"));
    }
    return result;
}

// Three outcomes: a new user, a repeated confirmation for an unconfirmed one, or a made-up answer
// for a confirmed one. With autoconfirm, an existing address is refused openly instead, and a new
// user gets a session straight away.
QHttpServerResponse AuthRoutes::signUp(const QHttpServerRequest &request)
{
    const Json body = requestBody(request);
    const QString rawEmail = textField(body, "email").trimmed();
    if (rawEmail.isEmpty())
        throw validationError(QStringLiteral("Signup requires an email address"));
    const QString email = validEmail(rawEmail);
    const QByteArray password = bytesField(body, "password");
    if (password.isEmpty())
        throw validationError(QStringLiteral("Signup requires a valid password"));
    // Runs before any lookup, so a weak password gets the same refusal whether or not the address
    // is registered.
    checkPasswordStrength(password);
    const PkceParameters pkce = pkceOf(body);
    Json metadata = Json::object();
    if (const auto data = body.find("data"); data != body.end() && !data->is_null()) {
        if (!data->is_object())
            throw AuthError(400, QStringLiteral("bad_json"), QStringLiteral("Could not parse request body as JSON: \"data\" must be an object"));
        metadata = *data;
    }
    QString redirect = allowedRedirect(request.query().queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded));
    if (redirect.isEmpty())
        redirect = defaultRedirect();
    // Placed after validation, so malformed requests use up no allowance, and before the lookup,
    // so the limit answers alike for known and unknown addresses.
    if (!m_config.autoconfirm)
        limitMail(email, clientOf(request));

    OwnerTransaction tx(m_store.connection());
    if (const auto existing = m_store.userByEmail(tx, email)) {
        if (m_config.autoconfirm)
            throw AuthError(422, QStringLiteral("user_already_exists"), QStringLiteral("User already registered"));
        if (existing->confirmed()) {
            // Nothing tells a stranger that the address has an account.
            UserRecord fake;
            // A fresh random id each time; nothing about the existing account goes into this
            // record, and nothing is written to the store.
            fake.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            fake.email = email;
            fake.appMetadata = Json{{"provider", "email"}, {"providers", {"email"}}};
            fake.userMetadata = metadata;
            fake.createdAt = fake.updatedAt = fake.confirmationSentAt =
                QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
            Json answer = userBody(fake);
            answer["identities"] = Json::array();
            return jsonResponse(answer);
        }
        // Not confirmed yet: the confirmation goes out again; the stored
        // password stays, since nobody has proven the address.
        QString flowState;
        // Without PKCE the flow state stays empty and the token is issued without one.
        if (!pkce.challenge.isEmpty())
            flowState = m_store.createFlowState(tx, existing->id, pkce.challenge, pkce.method, QStringLiteral("email/signup"));
        const OneTimeToken token = m_store.issueOneTimeToken(tx, existing->id, QStringLiteral("signup"), flowState, redirect, {});
        // The mail is written before the commit, so an exception from it keeps the commit from
        // happening.
        sendMail(email, QStringLiteral("signup"), token, redirect);
        // Read again after the token was issued, so that the answer shows the row as it stands in
        // this transaction.
        const UserRecord user = *m_store.userById(tx, existing->id);
        tx.commit();
        return jsonResponse(userBody(user));
    }
    const UserRecord user = m_store.createUser(tx, email, passwordHash(password), metadata, m_config.autoconfirm);
    // An address that needs no confirmation is signed in at once. Otherwise the answer below holds
    // only the user and no tokens, and passwordGrant() refuses the account until it is confirmed.
    if (m_config.autoconfirm) {
        const SessionGrant grant = m_store.createSession(tx, user.id, QStringLiteral("password"));
        tx.commit();
        return jsonResponse(sessionBody(grant));
    }
    QString flowState;
    if (!pkce.challenge.isEmpty())
        flowState = m_store.createFlowState(tx, user.id, pkce.challenge, pkce.method, QStringLiteral("email/signup"));
    const OneTimeToken token = m_store.issueOneTimeToken(tx, user.id, QStringLiteral("signup"), flowState, redirect, {});
    sendMail(email, QStringLiteral("signup"), token, redirect);
    const UserRecord stored = *m_store.userById(tx, user.id);
    tx.commit();
    return jsonResponse(userBody(stored));
}

// Chooses the grant by the query parameter, not by the body, and parses the body only once the
// grant type is known. The password grant also receives the client's address, which it counts
// against the sign-in limit.
QHttpServerResponse AuthRoutes::token(const QHttpServerRequest &request)
{
    const QString grantType = request.query().queryItemValue(QStringLiteral("grant_type"));
    if (grantType == u"password")
        return passwordGrant(requestBody(request), clientOf(request));
    if (grantType == u"refresh_token")
        return refreshGrant(requestBody(request));
    if (grantType == u"pkce")
        return pkceGrant(requestBody(request));
    throw AuthError(400, QStringLiteral("invalid_credentials"), QStringLiteral("unsupported_grant_type"));
}

QHttpServerResponse AuthRoutes::passwordGrant(const Json &body, const QString &client)
{
    const QString rawEmail = textField(body, "email").trimmed();
    const QByteArray password = bytesField(body, "password");
    if (rawEmail.isEmpty())
        throw validationError(QStringLiteral("missing email or phone"));
    // Lowered to match what validEmail() returns at sign-up. The format is not checked here: an
    // impossible address simply finds no user.
    const QString email = rawEmail.toLower();
    // Each admitted attempt counts, successful or not, against both the address and the client. It
    // comes before the lookup and the hash check, so refused attempts cost neither.
    if (!m_signInLimiter.allow({QStringLiteral("email:") + email, QStringLiteral("client:") + client}))
        throw rateLimited();
    // One error for an unknown address and a wrong password, so the answer does not tell them
    // apart.
    const AuthError invalid(400, QStringLiteral("invalid_credentials"), QStringLiteral("Invalid login credentials"));
    OwnerTransaction tx(m_store.connection());
    const auto user = m_store.userByEmail(tx, email);
    if (!user) {
        // As slow as a wrong password, so that timing does not tell who has an account.
        verifyPassword(m_unknownUserHash, password);
        throw invalid;
    }
    if (!verifyPassword(user->encryptedPassword, password))
        throw invalid;
    // The ban and the missing confirmation are reported only after the password matched, so only
    // someone who knows it learns of them.
    if (user->banned)
        throw AuthError(400, QStringLiteral("user_banned"), QStringLiteral("User is banned"));
    if (!user->confirmed())
        throw AuthError(400, QStringLiteral("email_not_confirmed"), QStringLiteral("Email not confirmed"));
    const SessionGrant grant = m_store.createSession(tx, user->id, QStringLiteral("password"));
    tx.commit();
    return jsonResponse(sessionBody(grant));
}

// Trades a refresh token for a new session answer. No transaction is opened here: the store's
// refresh() takes the token and the limits directly.
QHttpServerResponse AuthRoutes::refreshGrant(const Json &body)
{
    const QString refreshToken = textField(body, "refresh_token");
    if (refreshToken.isEmpty())
        throw AuthError::oauth(QStringLiteral("invalid_request"), QStringLiteral("refresh_token required"));
    // The three limits are matched by position: reuse, timebox, inactivity, each in seconds.
    return jsonResponse(sessionBody(m_store.refresh(
        refreshToken, {m_config.refreshTokenReuseSeconds, m_config.sessionTimeboxSeconds, m_config.sessionInactivitySeconds})));
}

// Exchanges an auth code for a session, provided the caller also holds the verifier behind the
// challenge saved when the flow began. The checks run from existence to age to verifier, each with
// its own error code.
QHttpServerResponse AuthRoutes::pkceGrant(const Json &body)
{
    const QString authCode = textField(body, "auth_code");
    const QString verifier = textField(body, "code_verifier");
    if (authCode.isEmpty() || verifier.isEmpty())
        throw validationError(QStringLiteral("invalid request: both auth code and code verifier should be non-empty"));
    OwnerTransaction tx(m_store.connection());
    const auto flow = m_store.flowStateByAuthCode(tx, authCode);
    if (!flow)
        throw AuthError(404, QStringLiteral("flow_state_not_found"), QStringLiteral("invalid flow state, no valid flow state found"));
    // With a limit of 300, an age of 300 seconds still passes and 301 does not.
    if (flow->ageSeconds > flowStateSeconds)
        throw AuthError(422, QStringLiteral("flow_state_expired"), QStringLiteral("invalid flow state, flow state has expired"));
    if (!verifiesChallenge(flow->codeChallenge, flow->codeChallengeMethod, verifier))
        throw AuthError(400, QStringLiteral("bad_code_verifier"),
                        QStringLiteral("code challenge does not match previously saved code verifier"));
    const SessionGrant grant = m_store.createSession(tx, flow->userId, flow->authenticationMethod);
    // Removed under the same commit that creates the session, so a code that has yielded a session
    // cannot be redeemed again.
    m_store.deleteFlowState(tx, flow->id);
    tx.commit();
    return jsonResponse(sessionBody(grant));
}

QHttpServerResponse AuthRoutes::logout(const QHttpServerRequest &request)
{
    const QString scope = request.query().queryItemValue(QStringLiteral("scope"));
    // The refused value is cut to 40 characters, so a long parameter is not echoed in full.
    if (!scope.isEmpty() && scope != u"global" && scope != u"local" && scope != u"others")
        throw validationError(QStringLiteral("Unsupported logout scope \"%1\"").arg(scope.left(40)));
    OwnerTransaction tx(m_store.connection());
    const Authenticated caller = authenticate(request, tx);
    // "local" and "others" are relative to the caller's session. If the token names none, they
    // revoke nothing and the answer is still 204, while "global" and an absent scope, which means
    // the same, go ahead.
    if (!caller.sessionId.isEmpty() || scope.isEmpty() || scope == u"global")
        m_store.revokeSessions(tx, caller.user.id, caller.sessionId, scope.isEmpty() ? QStringLiteral("global") : scope);
    tx.commit();
    return QHttpServerResponse(QHttpServerResponse::StatusCode::NoContent);
}

QHttpServerResponse AuthRoutes::getUser(const QHttpServerRequest &request)
{
    OwnerTransaction tx(m_store.connection());
    const Authenticated caller = authenticate(request, tx);
    tx.commit();
    // The user comes from the row authenticate() loaded, not from the claims, so changes made
    // since the token was signed are visible.
    return jsonResponse(userBody(caller.user));
}

// Applies whichever of address, password and metadata the body holds, all under one commit: if one
// part is refused, the parts before it are not committed either.
QHttpServerResponse AuthRoutes::updateUser(const QHttpServerRequest &request)
{
    const Json body = requestBody(request);
    const QString rawEmail = textField(body, "email").trimmed();
    const QByteArray password = bytesField(body, "password");
    const auto data = body.find("data");
    if (data != body.end() && !data->is_null() && !data->is_object())
        throw AuthError(400, QStringLiteral("bad_json"), QStringLiteral("Could not parse request body as JSON: \"data\" must be an object"));
    // An empty string counts as a password that was sent, so it is refused as too short rather
    // than ignored. contains() has to come first, because operator[] on a const object requires
    // the key to exist.
    if (body.contains("password") && !body["password"].is_null())
        checkPasswordStrength(password);
    const QString email = rawEmail.isEmpty() ? QString() : validEmail(rawEmail);
    // Hashed before the transaction, so that no row waits on it.
    const QString newHash = password.isEmpty() ? QString() : passwordHash(password);

    OwnerTransaction tx(m_store.connection());
    const Authenticated caller = authenticate(request, tx);
    const UserRecord &user = caller.user;
    // Sending the current address again changes nothing and uses up no mail allowance.
    if (!email.isEmpty() && email != user.email) {
        const auto holder = m_store.userByEmail(tx, email);
        if (holder && holder->id != user.id)
            throw AuthError(422, QStringLiteral("email_exists"), QStringLiteral("A user with this email address has already been registered"));
        if (m_config.autoconfirm) {
            m_store.setEmail(tx, user.id, email);
        } else {
            // Reached only when a mail will really be sent, so updates without a new address are
            // not counted.
            limitMail(email, clientOf(request));
            QString redirect = allowedRedirect(request.query().queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded));
            if (redirect.isEmpty())
                redirect = defaultRedirect();
            // The new address is only noted as pending, and the mail goes to it rather than to the
            // current one, so that following the link shows the new mailbox is the user's.
            m_store.setPendingEmail(tx, user.id, email);
            const OneTimeToken token = m_store.issueOneTimeToken(tx, user.id, QStringLiteral("email_change"), {}, redirect, email);
            sendMail(email, QStringLiteral("email_change"), token, redirect);
        }
    }
    if (!newHash.isEmpty()) {
        // Verifies the plain password against the stored hash rather than comparing it with
        // newHash.
        if (verifyPassword(user.encryptedPassword, password))
            throw AuthError(422, QStringLiteral("same_password"), QStringLiteral("New password should be different from the old password."));
        // The sessions are revoked under the same commit as the new hash. If the token names no
        // session, there is none to spare and the scope becomes "global".
        m_store.setPassword(tx, user.id, newHash);
        // Whoever knew the old password is signed out everywhere else.
        m_store.revokeSessions(tx, user.id, caller.sessionId, caller.sessionId.isEmpty() ? QStringLiteral("global") : QStringLiteral("others"));
    }
    if (data != body.end() && data->is_object()) {
        // Merges key by key at the top level: {"a":1,"b":2} updated with {"b":null,"c":3} gives
        // {"a":1,"c":3}. A nested object is replaced whole, not merged.
        Json metadata = user.userMetadata;
        for (const auto &[key, value] : data->items()) {
            if (value.is_null())
                metadata.erase(key);
            else
                metadata[key] = value;
        }
        m_store.setUserMetadata(tx, user.id, metadata);
    }
    // Read again because caller.user still holds the values from before the changes.
    const UserRecord updated = *m_store.userById(tx, user.id);
    tx.commit();
    return jsonResponse(userBody(updated));
}

} // namespace marvola::server
