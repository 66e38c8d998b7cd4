#pragma once

// The application's only door to the backend's user accounts.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

namespace marvola {

struct AuthenticatedAccount {
    QString id; // never empty
    std::optional<QString> email;

    friend bool operator==(const AuthenticatedAccount &, const AuthenticatedAccount &) = default;
};

struct RegistrationResult {
    AuthenticatedAccount account;
    bool requiresEmailConfirmation = false;

    friend bool operator==(const RegistrationResult &, const RegistrationResult &) = default;
};

enum class SessionValidationStatus { valid, unavailable, invalid };

struct SessionValidationResult {
    SessionValidationStatus status;
    std::optional<AuthenticatedAccount> account; // none for invalid

    friend bool operator==(const SessionValidationResult &, const SessionValidationResult &) = default;
};

// The event sources are signals; listeners are called on the main thread in
// the order the auth session changes.
class AuthRepository : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual std::optional<AuthenticatedAccount> currentAccount() const = 0;

    virtual QCoro::Task<AuthenticatedAccount> signIn(QString email, QString password) = 0;
    virtual QCoro::Task<RegistrationResult> signUp(QString displayName, QString email, QString password) = 0;
    virtual QCoro::Task<void> signOut() = 0;
    virtual QCoro::Task<void> sendPasswordRecovery(QString email) = 0;
    virtual QCoro::Task<void> updatePassword(QString newPassword) = 0;
    virtual QCoro::Task<void> deleteAccount() = 0;
    virtual QCoro::Task<SessionValidationResult> revalidateSession() = 0;

signals:
    // Every auth state change except the replay of the restored session.
    void accountChanged(const std::optional<marvola::AuthenticatedAccount> &account);
    void passwordRecoveryRequested();
    // An event source failed (e.g. a link back into the program could not be completed).
    void accountChangesFailed(const QString &message);
};

} // namespace marvola
