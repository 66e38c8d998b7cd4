/*
 * Wraps the backend's auth client in account-level operations and signals. Requests run under one
 * time limit and their answers pass through mapUser(), so an answer without a usable user becomes
 * an AuthError instead of an empty account. Changes that the auth client reports by itself arrive
 * through the connections made in the constructor and go out as account signals.
 * revalidateSession() is the most delicate part: it has to tell a rejected session from a service
 * that could not be reached, since only the first may sign the user out.
 */
#include "app/data/remote/supabase_auth_repository.h"

#include "app/core/errors/backend_errors.h"
#include "app/core/errors/user_facing_error.h"
#include "app/data/remote/with_timeout.h"

namespace marvola {

namespace {

const QString onlyOwnerMessage = QStringLiteral(
    "Transfer ownership or remove the other members from each workspace where you are the only owner, then try again.");

std::optional<AuthUser> userOf(const AuthAnswer &answer)
{
    // An answer may carry a user without a session, as after some sign-ups, so the user is looked
    // for in both places.
    if (answer.user)
        return answer.user;
    return answer.session ? std::optional(answer.session->user) : std::nullopt;
}

} // namespace

SupabaseAuthRepository::SupabaseAuthRepository(BackendClient &backend, QString appScheme,
                                               std::chrono::milliseconds timeout, QObject *parent)
    : AuthRepository(parent), m_backend(backend), m_appScheme(std::move(appScheme)), m_timeout(timeout)
{
    connect(&m_backend.auth(), &AuthClient::stateChanged, this, &SupabaseAuthRepository::onStateChanged);
    connect(&m_backend.auth(), &AuthClient::linkFailed, this, [this](const QString &code, const QString &description) {
        emit accountChangesFailed(description.isEmpty() ? code : description);
    });
}

QString SupabaseAuthRepository::redirectAddress() const
{
    return m_appScheme + QStringLiteral("://auth-callback");
}

std::optional<AuthenticatedAccount> SupabaseAuthRepository::mapUser(const std::optional<AuthUser> &user)
{
    // A user with an empty id counts as no account.
    if (!user || user->id.isEmpty())
        return std::nullopt;
    return AuthenticatedAccount{user->id, user->email};
}

std::optional<AuthenticatedAccount> SupabaseAuthRepository::currentAccount() const
{
    return mapUser(m_backend.auth().currentUser());
}

void SupabaseAuthRepository::onStateChanged(const AuthStateChange &change)
{
    // The replay of the restored session is not a change of account.
    if (change.event == AuthChangeEvent::initialSession)
        return;
    // Sent before the recovery signal, so listeners know the account by the time they are asked
    // for a new password. A change without a session reports whatever user the auth client still
    // has.
    emit accountChanged(change.session ? mapUser(change.session->user) : currentAccount());
    if (change.event == AuthChangeEvent::passwordRecovery)
        emit passwordRecoveryRequested();
}

QCoro::Task<AuthenticatedAccount> SupabaseAuthRepository::signIn(QString email, QString password)
{
    // The address is trimmed, but the password goes out exactly as typed, since spaces may belong
    // to it.
    const AuthAnswer answer =
        co_await withTimeout(m_backend.auth().signInWithPassword(email.trimmed(), password), m_timeout);
    const auto account = mapUser(userOf(answer));
    if (!account)
        throw AuthError(QStringLiteral("Sign-in did not return an account."));
    co_return *account;
}

QCoro::Task<RegistrationResult> SupabaseAuthRepository::signUp(QString displayName, QString email, QString password)
{
    Json metadata = Json::object();
    metadata["display_name"] = displayName.trimmed().toStdString();
    const AuthAnswer answer = co_await withTimeout(
        m_backend.auth().signUp(email.trimmed(), password, metadata, redirectAddress()), m_timeout);
    const auto account = mapUser(userOf(answer));
    if (!account)
        throw AuthError(QStringLiteral("Sign-up did not return an account."));
    // The flag is true when the service returned a user but no session, so the account exists and
    // nobody is signed in yet.
    co_return RegistrationResult{*account, !answer.session.has_value()};
}

QCoro::Task<void> SupabaseAuthRepository::signOut()
{
    co_await withTimeout(m_backend.auth().signOut(), m_timeout);
}

QCoro::Task<void> SupabaseAuthRepository::sendPasswordRecovery(QString email)
{
    co_await withTimeout(m_backend.auth().resetPasswordForEmail(email.trimmed(), redirectAddress()), m_timeout);
}

QCoro::Task<void> SupabaseAuthRepository::updatePassword(QString newPassword)
{
    Json attributes = Json::object();
    attributes["password"] = newPassword.toStdString();
    const auto user = co_await withTimeout(m_backend.auth().updateUser(std::move(attributes)), m_timeout);
    if (!mapUser(user))
        throw AuthError(QStringLiteral("Password update did not return an account."));
}

QCoro::Task<void> SupabaseAuthRepository::deleteAccount()
{
    // After the first wait only this local reference is used, not the members, so the rest can
    // still run if the repository is destroyed meanwhile.
    BackendClient &backend = m_backend;
    bool onlyOwner = false;
    try {
        co_await withTimeout(backend.rpc(QStringLiteral("delete_current_account")), m_timeout);
    } catch (const DatabaseError &error) {
        // The backend refuses while the user is the only owner of a workspace with members.
        if (error.code() != QStringLiteral("P0001"))
            throw;
        // P0001 is PostgreSQL's code for a RAISE EXCEPTION that names no code of its own. Any such
        // error raised during delete_current_account therefore ends in the owner message, while
        // other codes are rethrown.
        onlyOwner = true;
    }
    if (onlyOwner)
        throw UserFacingException(onlyOwnerMessage);
    // Reached only when the deletion succeeded; a refusal or a timeout leaves the session in
    // place.
    co_await backend.auth().signOut();
}

QCoro::Task<SessionValidationResult> SupabaseAuthRepository::revalidateSession()
{
    // The repository or the auth client may be destroyed during a wait, so both are held weakly
    // and tested again before use.
    const QPointer<SupabaseAuthRepository> self(this);
    const QPointer<AuthClient> auth(&m_backend.auth());
    const auto fallback = currentAccount();
    if (!auth->currentSession() || !fallback)
        co_return SessionValidationResult{SessionValidationStatus::invalid, std::nullopt};

    // Carries the verdict out of the handler, because C++ does not allow co_await inside a catch
    // block.
    bool invalidates = false;
    try {
        // One limit covers both the refresh and the read: with the default 12000 ms, a refresh
        // that takes 9000 leaves 3000 for the user. Network errors and timeouts leave the flag
        // false and end as "unavailable".
        const auto user = co_await withTimeout(refreshAndGetUser(auth), m_timeout);
        const auto account = mapUser(user);
        if (!account)
            co_return SessionValidationResult{SessionValidationStatus::invalid, std::nullopt};
        co_return SessionValidationResult{SessionValidationStatus::valid, account};
    } catch (const NetworkError &) {
    } catch (const TimeoutError &) {
    } catch (const AuthError &error) {
        invalidates = invalidatesPersistedSession(error);
    }

    if (invalidates) {
        // The failed refresh may already have dropped the session, and then there is nothing to
        // sign out of.
        if (auth && auth->currentSession()) {
            try {
                co_await auth->signOut();
            } catch (const std::exception &error) {
                // The local session is gone either way.
                recordHandledError(error, QStringLiteral("auth-revalidate-sign-out"));
            }
        }
        co_return SessionValidationResult{SessionValidationStatus::invalid, std::nullopt};
    }
    // The account may have changed during the wait, so the present one is preferred. The one read
    // at the start stands in when the repository is gone or no account can be read now.
    const auto current = self ? self->currentAccount() : std::nullopt;
    co_return SessionValidationResult{SessionValidationStatus::unavailable, current ? current : fallback};
}

QCoro::Task<std::optional<AuthUser>> SupabaseAuthRepository::refreshAndGetUser(QPointer<AuthClient> auth)
{
    if (!auth || !auth->currentSession())
        throw AuthSessionMissingError();
    if (auth->isExpired(*auth->currentSession()))
        co_await auth->refreshSession();
    // The refresh was a wait, so the client has to be tested again.
    if (!auth)
        throw AuthSessionMissingError();
    co_return co_await auth->getUser();
}

bool SupabaseAuthRepository::invalidatesPersistedSession(const AuthError &error)
{
    // Any one of three signs is enough: the error's type, status 401 or a listed code. A 403 with
    // "user_banned" ends the session, while a 500 without a code keeps it, so a failing server
    // does not sign anyone out.
    if (dynamic_cast<const AuthSessionMissingError *>(&error))
        return true;
    if (error.statusCode() == 401)
        return true;
    static const QStringList invalidating{
        QStringLiteral("bad_jwt"),          QStringLiteral("invalid_jwt"),
        QStringLiteral("session_expired"),  QStringLiteral("session_not_found"),
        QStringLiteral("refresh_token_not_found"), QStringLiteral("refresh_token_already_used"),
        QStringLiteral("user_banned"),      QStringLiteral("user_not_found")};
    return error.code() && invalidating.contains(*error.code());
}

} // namespace marvola
