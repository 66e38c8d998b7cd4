/*
 * Holds the signed-in session in memory, obtains and renews it through the auth service's REST
 * calls, and announces changes through signals. Password sign-ins, refreshes and completed links
 * end in adopt(), while signing out and a refused refresh end in removeSession(); both change
 * m_session first and then let persist() write it. Tokens go to the secure storage and the
 * remaining details to the preferences, under the same key, and initialize() needs both to restore
 * a session. A coroutine here can outlive the client, which is why a QPointer to it is tested
 * after many of the suspension points.
 */
#include "app/data/remote/qt_auth_client.h"

#include "app/core/platform/random_source.h"
#include "app/data/remote/backend_answers.h"
#include "app/data/remote/backend_http.h"

#include <QCryptographicHash>
#include <QSet>

#include <limits>
#include <vector>

namespace marvola {

// One refresh at a time: refresh tokens rotate, so a second concurrent
// refresh with the same token would be a reuse. Later callers wait for the
// running one and share its outcome.
struct RefreshFlight {
    // Either this or the error is filled in before settle() runs, so a woken caller finds one of
    // the two.
    std::optional<AuthSession> session;
    std::exception_ptr error;
    bool settled = false;
    std::vector<std::coroutine_handle<>> waiting;

    // The flag is set before the handles are passed on, so a coroutine that awaits from then on
    // does not suspend. The exchange empties the list, so no handle is resumed twice.
    void settle()
    {
        settled = true;
        for (const auto handle : std::exchange(waiting, {}))
            resumeLater(handle);
    }
};

namespace {

const QByteArray apiVersion = "2024-01-01";
// Appended to a stored code verifier to mark a password reset. The verifier is hexadecimal text,
// so the slash cannot occur inside it.
const QString recoverySuffix = QStringLiteral("/recovery");

// Awaiter for a running refresh. It shares ownership of the flight, which therefore stays alive
// for the waiters after the client has dropped its own pointer.
struct FlightSettled {
    std::shared_ptr<RefreshFlight> flight;
    bool await_ready() const noexcept { return flight->settled; }
    void await_suspend(std::coroutine_handle<> awaiting) { flight->waiting.push_back(awaiting); }
    void await_resume() const noexcept {}
};

// Thrown when the client was destroyed while a caller's coroutine was suspended.
NetworkError closedError()
{
    return NetworkError(QStringLiteral("The backend client was closed."));
}

// Errors after which the refresh token (or the session) cannot come back.
bool invalidatesSession(const AuthError &error)
{
    static const QSet<QString> codes{QStringLiteral("bad_jwt"),
                                     QStringLiteral("invalid_jwt"),
                                     QStringLiteral("session_expired"),
                                     QStringLiteral("session_not_found"),
                                     QStringLiteral("refresh_token_not_found"),
                                     QStringLiteral("refresh_token_already_used"),
                                     QStringLiteral("user_banned"),
                                     QStringLiteral("user_not_found")};
    // Status 401 is enough by itself, whatever the code says or if there is none.
    return (error.code() && codes.contains(*error.code())) || error.statusCode() == 401;
}

QByteArray encoded(const QString &text)
{
    return QUrl::toPercentEncoding(text);
}

QByteArray withRedirect(QByteArray path, const QString &redirectTo)
{
    if (!redirectTo.isEmpty())
        path += "?redirect_to=" + encoded(redirectTo);
    return path;
}

} // namespace

QtAuthClient::QtAuthClient(BackendHttp &http, QString appScheme, PreferencesStore &preferences, SecureStorage &secrets,
                           DeepLinkSource *links, QObject *parent)
    : AuthClient(parent)
    , m_http(http)
    , m_appScheme(std::move(appScheme))
    , m_preferences(preferences)
    , m_secrets(secrets)
    , m_links(links)
    , m_storageKey(storageKeyFor(http.baseUrl()))
{
    // Fires once per start; scheduleRefresh() starts it anew for each session adopted.
    m_refreshTimer.setSingleShot(true);
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] { refreshAutomatically(); });
}

QtAuthClient::~QtAuthClient() = default;

QString QtAuthClient::storageKeyFor(const QUrl &base)
{
    // Uses the first label of the host: a host beginning with `abc.` gives `sb-abc-auth-token`.
    return QStringLiteral("sb-") + base.host().section(u'.', 0, 0) + QStringLiteral("-auth-token");
}

bool QtAuthClient::isExpired(const AuthSession &session) const
{
    // Counts a session as expired while it still has up to expiryMarginSeconds to live. Both times
    // are in microseconds, hence the factor.
    return session.expiresAt.microsecondsSinceEpoch() - Timestamp::now().microsecondsSinceEpoch()
        < expiryMarginSeconds * 1000000;
}

QCoro::Task<void> QtAuthClient::initialize()
{
    if (m_initialized)
        co_return;
    // Set before the first suspension, so a second call returns at once, even if the first is
    // still reading the stored session.
    m_initialized = true;
    const QPointer<QtAuthClient> self(this);
    std::optional<QString> details;
    try {
        details = m_preferences.getString(m_storageKey);
    } catch (const std::exception &) {
        // An unreadable store holds no session we could use.
    }
    std::optional<QString> tokens;
    // The details act as the marker of a stored session: without them the secure storage is not
    // read at all.
    if (details) {
        try {
            tokens = co_await m_secrets.read(m_storageKey);
        } catch (const std::exception &) {
        }
        if (!self)
            co_return;
    }
    // A sign-in may have completed while the tokens were being read; that newer session wins over
    // the stored one.
    if (!m_session) {
        m_session = readStoredSession(tokens, details);
        if (m_session) {
            scheduleRefresh();
            emit accessTokenChanged(m_session->accessToken);
        }
    }
    // Sent without a session too, so listeners learn that the restore has ended. It comes before
    // links are handled, so a session from a link follows it as a separate change.
    emit stateChanged({AuthChangeEvent::initialSession, m_session});
    if (!self || !m_links)
        co_return;
    connect(m_links, &DeepLinkSource::linkReceived, this, &QtAuthClient::handleLink);
    if (const auto link = m_links->initialLink())
        handleLink(*link);
}

// Common path of the auth calls. Statuses 502 to 504 become a NetworkError, other failures go
// through readAuthError(), and a blank answer gives a null Json. Callers build on that split: a
// NetworkError leaves session and code verifier in place, whereas an AuthError may end them.
QCoro::Task<Json> QtAuthClient::call(QByteArray method, QByteArray pathAndQuery, std::optional<Json> body, QString bearer)
{
    BackendRequest request;
    request.method = std::move(method);
    request.pathAndQuery = std::move(pathAndQuery);
    request.bearer = std::move(bearer);
    request.headers.append({"X-Supabase-Api-Version", apiVersion});
    if (body)
        request.body = QByteArray::fromStdString(body->dump(-1, ' ', false, Json::error_handler_t::replace));
    const BackendAnswer answer = co_await m_http.send(std::move(request));
    // The statuses the platform's client retries, like a failed connection.
    if (answer.status == 502 || answer.status == 503 || answer.status == 504)
        throw NetworkError(QStringLiteral("The auth service is unavailable (status %1).").arg(answer.status));
    if (!answer.ok())
        throw readAuthError(answer.status, answer.body);
    if (answer.body.trimmed().isEmpty())
        co_return Json();
    co_return parseJsonAnswer(answer.body, QStringLiteral("The auth service's answer"));
}

QCoro::Task<AuthAnswer> QtAuthClient::signInWithPassword(QString email, QString password)
{
    Json body{{"email", email.toStdString()}, {"password", password.toStdString()}};
    const Json answer = co_await call(QByteArray("POST"), QByteArray("/auth/v1/token?grant_type=password"), std::move(body), {});
    AuthAnswer result = readAuthAnswer(answer, Timestamp::now());
    // adopt() is awaited before returning, so m_session is already set and the token signal sent
    // when the caller gets the answer.
    if (result.session)
        co_await adopt(*result.session, AuthChangeEvent::signedIn);
    co_return result;
}

QCoro::Task<AuthAnswer> QtAuthClient::signUp(QString email, QString password, Json userMetadata, QString emailRedirectTo)
{
    const QPointer<QtAuthClient> self(this);
    // The verifier has to be stored before the request goes out, because the link in the mail can
    // only be completed with it.
    const QString challenge = co_await newCodeChallenge(false);
    if (!self)
        throw closedError();
    // Metadata that is not an object is replaced by an empty one.
    Json body{{"email", email.toStdString()},
              {"password", password.toStdString()},
              {"data", userMetadata.is_object() ? userMetadata : Json::object()},
              {"code_challenge", challenge.toStdString()},
              {"code_challenge_method", "s256"}};
    const Json answer = co_await call(QByteArray("POST"), withRedirect(QByteArray("/auth/v1/signup"), emailRedirectTo), std::move(body), {});
    AuthAnswer result = readAuthAnswer(answer, Timestamp::now());
    // A user without a session is a valid answer: the address still has to be confirmed, and the
    // session arrives later through completeLink().
    if (!result.user && !result.session)
        throw FormatError(QStringLiteral("The auth service returned an invalid object."));
    if (result.session)
        co_await adopt(*result.session, AuthChangeEvent::signedIn);
    co_return result;
}

QCoro::Task<void> QtAuthClient::signOut()
{
    // Copied because removeSession() clears m_session, while the logout call still needs the
    // access token.
    const std::optional<AuthSession> session = m_session;
    const QPointer<QtAuthClient> self(this);
    // Forgotten here first, so that a slow or failing call cannot keep it.
    co_await removeSession();
    if (!session || !self)
        co_return;
    try {
        co_await call(QByteArray("POST"), QByteArray("/auth/v1/logout?scope=global"), std::nullopt, session->accessToken);
    } catch (const AuthError &error) {
        // The session is already gone on the service, or the token with it.
        const std::optional<int> status = error.statusCode();
        // Other refusals, such as status 500, reach the caller although this device is signed out
        // by then.
        if (status != 401 && status != 403 && status != 404)
            throw;
    } catch (const NetworkError &) {
        // Signing out offline still signs out of this device, which is what
        // the user asked for; the service's tokens expire on their own.
    }
}

QCoro::Task<void> QtAuthClient::resetPasswordForEmail(QString email, QString redirectTo)
{
    const QPointer<QtAuthClient> self(this);
    // Marks the stored verifier as a recovery, so that the link later raises passwordRecovery
    // instead of signedIn.
    const QString challenge = co_await newCodeChallenge(true);
    if (!self)
        throw closedError();
    Json body{{"email", email.toStdString()}, {"code_challenge", challenge.toStdString()}, {"code_challenge_method", "s256"}};
    co_await call(QByteArray("POST"), withRedirect(QByteArray("/auth/v1/recover"), redirectTo), std::move(body), {});
}

QCoro::Task<AuthSession> QtAuthClient::sessionForCall()
{
    if (!m_session)
        throw AuthSessionMissingError();
    // Joins a refresh that is already running, so several calls starting with an expired session
    // cause one request.
    if (isExpired(*m_session))
        co_return co_await refreshSession();
    co_return AuthSession(*m_session); // a copy: QCoro's co_return moves from an lvalue
}

QCoro::Task<std::optional<AuthUser>> QtAuthClient::updateUser(Json attributes)
{
    const QPointer<QtAuthClient> self(this);
    const AuthSession session = co_await sessionForCall();
    if (!self)
        throw closedError();
    const Json answer = co_await call(QByteArray("PUT"), QByteArray("/auth/v1/user"), std::move(attributes), session.accessToken);
    AuthUser user = readAuthUser(answer);
    // The account may have changed or signed out during the request. The answer is then still
    // returned, but not put into a session it does not belong to.
    if (m_session && m_session->user.id == user.id) {
        m_session->user = user;
        co_await persist();
        if (!self)
            co_return user;
        // Checked again because a sign-out can happen while persist() is suspended.
        if (m_session)
            emit stateChanged({AuthChangeEvent::userUpdated, m_session});
    }
    co_return user;
}

QCoro::Task<std::optional<AuthUser>> QtAuthClient::getUser()
{
    const QPointer<QtAuthClient> self(this);
    const AuthSession session = co_await sessionForCall();
    if (!self)
        throw closedError();
    const Json answer = co_await call(QByteArray("GET"), QByteArray("/auth/v1/user"), std::nullopt, session.accessToken);
    co_return readAuthUser(answer);
}

QCoro::Task<void> QtAuthClient::refreshIfExpired()
{
    // Without a session this does nothing, unlike sessionForCall(), which throws.
    if (m_session && isExpired(*m_session))
        co_await refreshSession();
}

QCoro::Task<AuthSession> QtAuthClient::refreshSession()
{
    // The local pointer keeps the flight readable after the first caller has reset
    // m_refreshFlight.
    const std::shared_ptr<RefreshFlight> running = m_refreshFlight;
    if (running) {
        FlightSettled settled{running};
        co_await settled;
        if (running->error)
            std::rethrow_exception(running->error);
        // Copied, since other waiters read the same flight; moving from it would leave them an
        // emptied session.
        co_return AuthSession(*running->session);
    }
    if (!m_session)
        throw AuthSessionMissingError();
    const auto flight = std::make_shared<RefreshFlight>();
    // Published before the first suspension; otherwise a second caller could slip in and send the
    // same refresh token.
    m_refreshFlight = flight;
    const QPointer<QtAuthClient> self(this);
    try {
        flight->session = co_await refreshNow(m_session->refreshToken);
    } catch (...) {
        flight->error = std::current_exception();
    }
    // Cleared before the waiters are woken, so one that refreshes again starts a new flight
    // instead of finding this finished one.
    if (self)
        m_refreshFlight.reset();
    // Runs after failures and after the client's destruction as well, because the waiters would
    // otherwise stay suspended forever. It touches only the flight, not the client.
    flight->settle();
    if (flight->error)
        std::rethrow_exception(flight->error);
    co_return AuthSession(*flight->session);
}

QCoro::Task<AuthSession> QtAuthClient::refreshNow(QString refreshToken)
{
    const QPointer<QtAuthClient> self(this);
    // The error is kept and handled below, since a coroutine may not use co_await inside a catch
    // block, and removeSession() has to be awaited.
    std::optional<AuthError> refused;
    Json answer;
    try {
        Json body{{"refresh_token", refreshToken.toStdString()}};
        answer = co_await call(QByteArray("POST"), QByteArray("/auth/v1/token?grant_type=refresh_token"), std::move(body), {});
    } catch (const AuthError &error) {
        refused = error;
    }
    if (!self)
        throw closedError();
    if (refused) {
        // The token family is gone: so is the session, here too.
        if (invalidatesSession(*refused) && m_session && m_session->refreshToken == refreshToken)
            co_await removeSession();
        throw *refused;
    }
    const AuthSession session = readAuthSession(answer, Timestamp::now());
    // Signed out (or in as someone else) while the answer was on its way: it is stale.
    if (!m_session)
        throw AuthSessionMissingError();
    // The caller gets the session now in use, and the answer for the old token is dropped.
    if (m_session->refreshToken != refreshToken)
        co_return AuthSession(*m_session);
    co_await adopt(session, AuthChangeEvent::tokenRefreshed);
    co_return session;
}

// Memory, timer and access token are updated before the first suspension, so calls made during the
// write already use the new session. The state signal comes last and only if this session is still
// current: after a sign-out during the write, no late signedIn follows.
QCoro::Task<void> QtAuthClient::adopt(AuthSession session, AuthChangeEvent event)
{
    const QPointer<QtAuthClient> self(this);
    m_session = session;
    scheduleRefresh();
    emit accessTokenChanged(session.accessToken);
    co_await persist();
    if (self && m_session == session)
        emit stateChanged({event, session});
}

// Clears memory, timer and access token before the first suspension, then the stored copies. The
// code verifier goes too, so a mail link requested before signing out can no longer be completed
// here.
QCoro::Task<void> QtAuthClient::removeSession()
{
    const QPointer<QtAuthClient> self(this);
    m_session.reset();
    m_refreshTimer.stop();
    emit accessTokenChanged({});
    co_await persist();
    if (!self)
        co_return;
    co_await forgetCodeVerifier();
    if (self)
        emit stateChanged({AuthChangeEvent::signedOut, std::nullopt});
}

// Lets one writer at a time bring the stores up to date. Each call raises m_persistWanted; the
// writer repeats until it has stored the latest number. If a second call raises it from 1 to 2
// during the first write, that call returns at once and the loop runs again with the newest
// session. A return therefore does not prove that the caller's state is written yet.
QCoro::Task<void> QtAuthClient::persist()
{
    ++m_persistWanted;
    if (m_persisting)
        co_return; // the running writer stores the newest state as well
    m_persisting = true;
    const QPointer<QtAuthClient> self(this);
    quint64 stored = 0;
    while (stored != m_persistWanted) {
        stored = m_persistWanted;
        // One snapshot per round, so tokens and details belong to the same session even if
        // m_session changes during the write.
        const std::optional<AuthSession> session = m_session;
        bool secure = true;
        try {
            if (session)
                co_await m_secrets.write(m_storageKey, storedTokensText(*session));
            else
                co_await m_secrets.remove(m_storageKey);
        } catch (const std::exception &) {
            // If removing the tokens fails, the details are still removed below, and initialize()
            // then ignores the leftover tokens.
            secure = false;
        }
        if (!self)
            co_return;
        // A storage that accepts the write but does not keep it counts as a failure, so no details
        // are stored either.
        secure = secure && m_secrets.isPersistent();
        try {
            // Without the tokens stored, the details alone would restore nothing.
            if (session && secure)
                m_preferences.setString(m_storageKey, storedSessionDetailsText(*session));
            else
                m_preferences.remove(m_storageKey);
        } catch (const std::exception &) {
            secure = false;
        }
        if (session && !secure)
            noteNotPersisted();
    }
    m_persisting = false;
}

// Reports at most once in the client's lifetime, since each refresh would otherwise repeat the
// notice.
void QtAuthClient::noteNotPersisted()
{
    if (m_toldNotPersisted)
        return;
    m_toldNotPersisted = true;
    emit sessionNotPersisted();
}

// Creates the verifier, stores it and returns its challenge. The 32 random bytes become 64
// hexadecimal characters, and the hash is taken over that text, because the text is what
// completeLink() sends later. The challenge has 43 characters, and the recovery mark is not part
// of it. One key serves every request, so a new one replaces the verifier of the one before.
QCoro::Task<QString> QtAuthClient::newCodeChallenge(bool recovery)
{
    SystemRandomSource random;
    const QByteArray verifier = random.bytes(32).toHex();
    try {
        co_await m_secrets.write(m_storageKey + QStringLiteral("-code-verifier"),
                                 QString::fromLatin1(verifier) + (recovery ? recoverySuffix : QString()));
    } catch (const std::exception &) {
        // The link can then not be completed; the request itself still goes out.
    }
    co_return QString::fromLatin1(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                                      .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// A failed removal is swallowed, so it cannot stop a sign-out or the completion of a link.
QCoro::Task<void> QtAuthClient::forgetCodeVerifier()
{
    try {
        co_await m_secrets.remove(m_storageKey + QStringLiteral("-code-verifier"));
    } catch (const std::exception &) {
    }
}

void QtAuthClient::handleLink(const QUrl &link)
{
    // The scheme is compared without regard to case; an empty m_appScheme lets links of any scheme
    // through.
    if (!m_appScheme.isEmpty() && link.scheme().compare(m_appScheme, Qt::CaseInsensitive) != 0)
        return;
    completeLink(link); // finishes on its own; reports through signals
}

// Completes a mail link, which carries either a code to exchange or a whole session. Links that
// are no auth callback are ignored, and failures are reported through linkFailed, as nobody awaits
// the result. The link is taken by value because it must outlast the caller's reference.
QCoro::Task<void> QtAuthClient::completeLink(QUrl link)
{
    const std::optional<AuthCallbackLink> callback = readAuthCallbackLink(link);
    if (!callback)
        co_return;
    if (callback->failed()) {
        // A link with only the error `access_denied` reports that text as both code and
        // description.
        emit linkFailed(callback->errorCode.value_or(callback->error.value_or(QString())),
                        callback->errorDescription.value_or(callback->error.value_or(QString())));
        co_return;
    }
    const QPointer<QtAuthClient> self(this);
    QString failureCode;
    QString failure;
    try {
        if (callback->code) {
            std::optional<QString> stored;
            try {
                stored = co_await m_secrets.read(m_storageKey + QStringLiteral("-code-verifier"));
            } catch (const std::exception &) {
            }
            if (!self)
                co_return;
            if (!stored || stored->isEmpty()) {
                emit linkFailed(QStringLiteral("code_verifier_missing"),
                                QStringLiteral("This link was requested elsewhere or has been used already."));
                co_return;
            }
            // A stored `ab12/recovery` gives recovery and the verifier `ab12`; the mark must come
            // off, or the verifier would not match its challenge.
            const bool recovery = stored->endsWith(recoverySuffix);
            const QString verifier = recovery ? stored->chopped(recoverySuffix.size()) : *stored;
            Json answer;
            std::exception_ptr refused;
            try {
                Json body{{"auth_code", callback->code->toStdString()}, {"code_verifier", verifier.toStdString()}};
                answer = co_await call(QByteArray("POST"), QByteArray("/auth/v1/token?grant_type=pkce"), std::move(body), {});
            } catch (const NetworkError &) {
                throw; // the verifier stays for another try with the same link
            } catch (...) {
                // Held back so that the verifier can be removed first, which needs a co_await and
                // so cannot happen in this handler.
                refused = std::current_exception();
            }
            if (!self)
                co_return;
            co_await forgetCodeVerifier();
            if (refused)
                std::rethrow_exception(refused);
            const AuthSession session = readAuthSession(answer, Timestamp::now());
            if (!self)
                co_return;
            // Either sign is enough for a recovery: the mark stored with the verifier or the type
            // named in the link.
            co_await adopt(session, recovery || callback->type == u"recovery" ? AuthChangeEvent::passwordRecovery
                                                                              : AuthChangeEvent::signedIn);
        } else {
            if (!callback->refreshToken || !(callback->expiresAt || callback->expiresIn))
                throw FormatError(QStringLiteral("The link carries an incomplete session."));
            // Uses the link's own token, not that of the current session. If the service refuses
            // it, the call throws before adopt() and the current session stays.
            const Json user = co_await call(QByteArray("GET"), QByteArray("/auth/v1/user"), std::nullopt, *callback->accessToken);
            if (!self)
                co_return;
            AuthSession session;
            session.accessToken = *callback->accessToken;
            session.refreshToken = *callback->refreshToken;
            // The absolute time wins over the duration. In seconds, a clock at 1000 with expiresIn
            // 3600 gives 4600, which is then scaled to microseconds.
            const qint64 expiresAt = callback->expiresAt
                ? *callback->expiresAt
                : Timestamp::now().microsecondsSinceEpoch() / 1000000 + *callback->expiresIn;
            session.expiresAt = Timestamp::fromMicrosecondsSinceEpoch(expiresAt * 1000000);
            session.user = readAuthUser(user);
            co_await adopt(session, callback->type == u"recovery" ? AuthChangeEvent::passwordRecovery
                                                                  : AuthChangeEvent::signedIn);
        }
        co_return;
    } catch (const AuthError &error) {
        // Only this handler supplies a code; for the other failures linkFailed gets an empty one.
        failureCode = error.code().value_or(QString());
        failure = error.message();
    } catch (const Error &error) {
        failure = error.message();
    } catch (const std::exception &error) {
        failure = QString::fromLocal8Bit(error.what());
    }
    if (self)
        emit linkFailed(failureCode, failure);
}

void QtAuthClient::scheduleRefresh()
{
    m_refreshTimer.stop();
    if (!m_session)
        return;
    // Milliseconds until refreshAheadSeconds before expiry. If that were 60, a session with 3600
    // seconds left would wait 3,540,000 ms.
    const qint64 dueMs = (m_session->expiresAt.microsecondsSinceEpoch() - Timestamp::now().microsecondsSinceEpoch()) / 1000
        - refreshAheadSeconds * 1000;
    // An overdue refresh is clamped to 0 and runs on a coming turn of the event loop; the upper
    // bound, nearly 25 days, is the most an int of milliseconds holds.
    m_refreshTimer.start(int(std::clamp<qint64>(dueMs, 0, std::numeric_limits<int>::max())));
}

// Started by the timer with nobody awaiting it, so errors are turned into a retry or dropped.
// After a success adopt() has already scheduled the next refresh.
QCoro::Task<void> QtAuthClient::refreshAutomatically()
{
    const QPointer<QtAuthClient> self(this);
    if (!m_session)
        co_return;
    bool retry = false;
    try {
        co_await refreshSession();
    } catch (const AuthError &error) {
        // Invalidating errors removed the session already; others may pass.
        retry = !invalidatesSession(error);
    } catch (const std::exception &) {
        retry = true; // not reachable now: keep the session and try again later
    }
    // An active timer means that a session adopted meanwhile has its own schedule, which the
    // shorter or longer retry delay must not overwrite.
    if (self && retry && m_session && !m_refreshTimer.isActive())
        m_refreshTimer.start(refreshRetryMs);
}

} // namespace marvola
