#pragma once

// The account repository over the backend client's auth session.

#include "app/data/remote/auth_repository.h"
#include "app/data/remote/backend_client.h"

#include <QPointer>

#include <chrono>

namespace marvola {

class AuthError;

class SupabaseAuthRepository final : public AuthRepository {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds defaultTimeout{12000};

    // `appScheme`: the program's own URL scheme; mail links come back to
    // "<appScheme>://auth-callback". `timeout` limits every remote call but
    // the sign-outs after an account deletion or an invalidated session.
    SupabaseAuthRepository(BackendClient &backend, QString appScheme,
                           std::chrono::milliseconds timeout = defaultTimeout, QObject *parent = nullptr);

    std::chrono::milliseconds timeout() const { return m_timeout; }
    QString redirectAddress() const;

    std::optional<AuthenticatedAccount> currentAccount() const override;

    QCoro::Task<AuthenticatedAccount> signIn(QString email, QString password) override;
    QCoro::Task<RegistrationResult> signUp(QString displayName, QString email, QString password) override;
    QCoro::Task<void> signOut() override;
    QCoro::Task<void> sendPasswordRecovery(QString email) override;
    QCoro::Task<void> updatePassword(QString newPassword) override;
    QCoro::Task<void> deleteAccount() override;
    QCoro::Task<SessionValidationResult> revalidateSession() override;

    static std::optional<AuthenticatedAccount> mapUser(const std::optional<AuthUser> &user);

private:
    // Refreshes an expired session, then reads the user from the service.
    static QCoro::Task<std::optional<AuthUser>> refreshAndGetUser(QPointer<AuthClient> auth);
    // Whether an auth error means the persisted session is no good any more.
    static bool invalidatesPersistedSession(const AuthError &error);

    void onStateChanged(const AuthStateChange &change);

    BackendClient &m_backend;
    const QString m_appScheme;
    const std::chrono::milliseconds m_timeout;
};

} // namespace marvola
