#pragma once

// A scriptable auth session without a service, for unit and screen tests:
// known users with passwords, the session it holds, failures and stalls for
// the next remote calls, and a log of the calls it answered.

#include "app/data/remote/backend_client.h"

#include <QList>
#include <QMap>

#include <chrono>
#include <exception>

namespace marvola {

class InMemoryAuthClient final : public AuthClient {
    Q_OBJECT

public:
    // One remote call as it was asked for.
    struct Request {
        QString call; // "signIn", "signUp", "signOut", "resetPassword", "updateUser", "refreshSession", "getUser"
        QString email;
        QString password;
        Json data;
        QString redirectTo;
    };

    explicit InMemoryAuthClient(QObject *parent = nullptr);

    // A user the service knows; its id is made up.
    AuthUser addUser(const QString &email, const QString &password, Json metadata = Json::object());
    std::optional<AuthUser> findUser(const QString &email) const;
    std::optional<QString> passwordOf(const QString &email) const;
    // A session for that user, valid for an hour unless told otherwise.
    AuthSession makeSession(const AuthUser &user, std::chrono::seconds lifetime = std::chrono::hours(1));
    // Replaces the held session without an event (a restored session).
    void setSession(std::optional<AuthSession> session);
    // Emits a state change; the held session is not touched.
    void emitChange(AuthChangeEvent event, std::optional<AuthSession> session = std::nullopt);

    // Sign-ups wait for the address to be confirmed (no session).
    void setRequiresEmailConfirmation(bool required) { m_requiresConfirmation = required; }
    // The next sign-in, sign-up or user update answers without a user.
    void answerNextWithoutUser() { m_nextWithoutUser = true; }
    // The next getUser() answers this instead of the held session's user.
    void answerNextGetUserWith(std::optional<AuthUser> user) { m_nextGetUser = std::move(user); }
    // Each of the next remote calls throws one of these, in order.
    template <typename E>
    void failNextCall(E error)
    {
        m_failures.append(std::make_exception_ptr(std::move(error)));
    }
    // The next remote call answers only after releaseHeldCalls().
    void holdNextCall() { m_holdNext = true; }
    void releaseHeldCalls() { emit heldCallsReleased(); }

    int remoteCalls() const { return int(m_requests.size()); }
    const QList<Request> &requests() const { return m_requests; }
    QStringList callNames() const;

    std::optional<AuthSession> currentSession() const override { return m_session; }
    // Expired, or expiring within ten seconds.
    bool isExpired(const AuthSession &session) const override;

    QCoro::Task<AuthAnswer> signInWithPassword(QString email, QString password) override;
    QCoro::Task<AuthAnswer> signUp(QString email, QString password, Json userMetadata, QString emailRedirectTo) override;
    QCoro::Task<void> signOut() override;
    QCoro::Task<void> resetPasswordForEmail(QString email, QString redirectTo) override;
    QCoro::Task<std::optional<AuthUser>> updateUser(Json attributes) override;
    QCoro::Task<AuthSession> refreshSession() override;
    QCoro::Task<std::optional<AuthUser>> getUser() override;

signals:
    void heldCallsReleased();

private:
    struct Account {
        AuthUser user;
        QString password;
    };

    // Logs the call, waits while it is held, then throws the next scripted failure.
    QCoro::Task<void> beginRemoteCall(Request request);
    Account *accountById(const QString &id);
    void announce(AuthChangeEvent event);

    QMap<QString, Account> m_accounts; // by e-mail
    std::optional<AuthSession> m_session;
    QList<Request> m_requests;
    QList<std::exception_ptr> m_failures;
    std::optional<std::optional<AuthUser>> m_nextGetUser;
    bool m_requiresConfirmation = false;
    bool m_nextWithoutUser = false;
    bool m_holdNext = false;
    int m_nextId = 0;
    int m_nextToken = 0;
};

} // namespace marvola
