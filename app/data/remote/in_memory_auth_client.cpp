/*
 * Plays the auth service in memory: accounts keyed by e-mail, one held session and scripted
 * answers. The remote methods go through beginRemoteCall, which logs and may suspend or throw,
 * before they touch accounts or the session. They store a session change first and then announce
 * it through stateChanged, so listeners see the new state. Holds, failures and userless answers
 * are one-shot and must be armed before the point where a call consumes them.
 */
#include "app/data/remote/in_memory_auth_client.h"

#include "app/core/errors/backend_errors.h"

#include <QCoro/QCoroSignal>

// QCoro 0.8 moves from an lvalue given to co_return: members are returned as copies.

namespace marvola {

InMemoryAuthClient::InMemoryAuthClient(QObject *parent)
    : AuthClient(parent)
{
}

// The e-mail is the map key, so adding the same address again replaces the account. Sessions made
// earlier keep their own copy of the old user.
AuthUser InMemoryAuthClient::addUser(const QString &email, const QString &password, Json metadata)
{
    AuthUser user;
    // Pads the counter to 12 digits: the first user's id ends in -000000000001.
    user.id = QStringLiteral("00000000-0000-4000-8000-%1").arg(++m_nextId, 12, 10, QLatin1Char('0'));
    user.email = email;
    user.userMetadata = metadata.is_object() ? std::move(metadata) : Json::object();
    m_accounts.insert(email, {user, password});
    return user;
}

std::optional<AuthUser> InMemoryAuthClient::findUser(const QString &email) const
{
    const auto it = m_accounts.constFind(email);
    return it == m_accounts.cend() ? std::nullopt : std::optional(it->user);
}

std::optional<QString> InMemoryAuthClient::passwordOf(const QString &email) const
{
    const auto it = m_accounts.constFind(email);
    return it == m_accounts.cend() ? std::nullopt : std::optional(it->password);
}

// Only builds the session; storing and announcing it is up to the caller. One counter feeds both
// tokens, so the third session carries access-3 and refresh-3.
AuthSession InMemoryAuthClient::makeSession(const AuthUser &user, std::chrono::seconds lifetime)
{
    AuthSession session;
    ++m_nextToken;
    session.accessToken = QStringLiteral("access-%1").arg(m_nextToken);
    session.refreshToken = QStringLiteral("refresh-%1").arg(m_nextToken);
    session.expiresAt = Timestamp(Timestamp::now().time() + lifetime);
    session.user = user;
    return session;
}

void InMemoryAuthClient::setSession(std::optional<AuthSession> session)
{
    m_session = std::move(session);
}

void InMemoryAuthClient::emitChange(AuthChangeEvent event, std::optional<AuthSession> session)
{
    emit stateChanged(AuthStateChange{event, std::move(session)});
}

void InMemoryAuthClient::announce(AuthChangeEvent event)
{
    emit stateChanged(AuthStateChange{event, m_session});
}

QStringList InMemoryAuthClient::callNames() const
{
    QStringList names;
    for (const Request &request : m_requests)
        names.append(request.call);
    return names;
}

// The bound is inclusive: a session made with a lifetime of 10 seconds already counts as expired.
bool InMemoryAuthClient::isExpired(const AuthSession &session) const
{
    return session.expiresAt <= Timestamp(Timestamp::now().time() + std::chrono::seconds(10));
}

// Scans the accounts because the map is keyed by e-mail. The pointer leads into the map, so it
// must not be kept across a suspension.
InMemoryAuthClient::Account *InMemoryAuthClient::accountById(const QString &id)
{
    for (Account &account : m_accounts) {
        if (account.user.id == id)
            return &account;
    }
    return nullptr;
}

QCoro::Task<void> InMemoryAuthClient::beginRemoteCall(Request request)
{
    m_requests.append(std::move(request));
    if (m_holdNext) {
        // Cleared before suspending, so calls that start during the wait run through instead of
        // being held as well.
        m_holdNext = false;
        co_await qCoro(this, &InMemoryAuthClient::heldCallsReleased);
    }
    // Taken after the wait, so a failure can still be scripted for a call that is being held.
    if (!m_failures.isEmpty())
        std::rethrow_exception(m_failures.takeFirst());
}

QCoro::Task<AuthAnswer> InMemoryAuthClient::signInWithPassword(QString email, QString password)
{
    Request request{QStringLiteral("signIn"), email, password, {}, {}};
    co_await beginRemoteCall(std::move(request));
    const auto it = m_accounts.constFind(email);
    if (it == m_accounts.cend() || it->password != password)
        throw AuthError(QStringLiteral("Invalid login credentials"), 400, QStringLiteral("invalid_credentials"));
    // Consumed only once the credentials match; a refused sign-in leaves the flag armed for the
    // next call.
    if (std::exchange(m_nextWithoutUser, false))
        co_return AuthAnswer{};
    m_session = makeSession(it->user);
    announce(AuthChangeEvent::signedIn);
    co_return AuthAnswer{m_session->user, m_session};
}

QCoro::Task<AuthAnswer> InMemoryAuthClient::signUp(QString email, QString password, Json userMetadata,
                                                   QString emailRedirectTo)
{
    Request request{QStringLiteral("signUp"), email, password, userMetadata, emailRedirectTo};
    co_await beginRemoteCall(std::move(request));
    if (m_accounts.contains(email))
        throw AuthError(QStringLiteral("User already registered"), 422, QStringLiteral("user_already_exists"));
    const AuthUser user = addUser(email, password, std::move(userMetadata));
    // The account exists by now, so a second sign-up with this address is refused even when this
    // one answers without a user.
    if (std::exchange(m_nextWithoutUser, false))
        co_return AuthAnswer{};
    if (m_requiresConfirmation)
        co_return AuthAnswer{user, std::nullopt};
    m_session = makeSession(user);
    announce(AuthChangeEvent::signedIn);
    co_return AuthAnswer{user, m_session};
}

QCoro::Task<void> InMemoryAuthClient::signOut()
{
    std::exception_ptr failure;
    try {
        Request request{QStringLiteral("signOut"), {}, {}, {}, {}};
        co_await beginRemoteCall(std::move(request));
    } catch (...) {
        // Kept for later, so that the session is dropped and announced before the caller sees the
        // error.
        failure = std::current_exception();
    }
    // Forgotten locally whatever the service said.
    const bool hadSession = m_session.has_value();
    m_session.reset();
    if (hadSession)
        announce(AuthChangeEvent::signedOut);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> InMemoryAuthClient::resetPasswordForEmail(QString email, QString redirectTo)
{
    Request request{QStringLiteral("resetPassword"), email, {}, {}, redirectTo};
    co_await beginRemoteCall(std::move(request));
}

QCoro::Task<std::optional<AuthUser>> InMemoryAuthClient::updateUser(Json attributes)
{
    // Checked before beginRemoteCall: without a session the call is not logged and uses up no hold
    // or failure.
    if (!m_session)
        throw AuthSessionMissingError();
    Request request{QStringLiteral("updateUser"), {},
                              attributes.is_object() && attributes.contains("password") && attributes["password"].is_string()
                                  ? QString::fromStdString(attributes["password"].get<std::string>())
                                  : QString(),
                              attributes, {}};
    co_await beginRemoteCall(std::move(request));
    // Checked again because a sign-out may have ended the session while the call was held.
    if (!m_session)
        throw AuthSessionMissingError();
    if (std::exchange(m_nextWithoutUser, false))
        co_return std::nullopt;
    // No account matches when the session was set for a user that was never added; its user then
    // stays as it was, and the event still goes out.
    if (Account *account = accountById(m_session->user.id)) {
        if (attributes.is_object() && attributes.contains("password") && attributes["password"].is_string())
            account->password = QString::fromStdString(attributes["password"].get<std::string>());
        // A merge patch overwrites the given keys and removes those set to null: {"a":1,"b":2}
        // patched with {"a":null,"c":3} becomes {"b":2,"c":3}.
        if (attributes.is_object() && attributes.contains("data") && attributes["data"].is_object())
            account->user.userMetadata.merge_patch(attributes["data"]);
        m_session->user = account->user;
    }
    announce(AuthChangeEvent::userUpdated);
    co_return AuthUser(m_session->user);
}

QCoro::Task<AuthSession> InMemoryAuthClient::refreshSession()
{
    if (!m_session)
        throw AuthSessionMissingError();
    Request request{QStringLiteral("refreshSession"), {}, {}, {}, {}};
    co_await beginRemoteCall(std::move(request));
    if (!m_session)
        throw AuthSessionMissingError();
    const AuthUser user = m_session->user;
    m_session = makeSession(user);
    announce(AuthChangeEvent::tokenRefreshed);
    co_return AuthSession(*m_session);
}

QCoro::Task<std::optional<AuthUser>> InMemoryAuthClient::getUser()
{
    if (!m_session)
        throw AuthSessionMissingError();
    Request request{QStringLiteral("getUser"), {}, {}, {}, {}};
    co_await beginRemoteCall(std::move(request));
    // The outer optional tells whether an answer was scripted, the inner one whether that answer
    // holds a user. A scripted answer is used even if the session ended during the wait.
    if (m_nextGetUser) {
        auto user = std::move(*m_nextGetUser);
        m_nextGetUser.reset();
        co_return user;
    }
    if (!m_session)
        throw AuthSessionMissingError();
    if (Account *account = accountById(m_session->user.id))
        co_return AuthUser(account->user);
    co_return std::nullopt;
}

} // namespace marvola
