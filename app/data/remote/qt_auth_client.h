#pragma once

// The auth session over the backend's auth API: password sign-in and sign-up
// (with PKCE for the links that come back), sign-out, recovery, the user,
// and a session that is refreshed before it expires and survives restarts.
//
// Storage, deliberately safer than the platform's client (which keeps the
// whole session in plain preferences): the tokens live in secure storage
// only; the preferences hold the user and the expiry. When secure storage
// keeps a secret in memory only, the session lasts for this process and
// `sessionNotPersisted` is emitted once.

#include "app/core/platform/deep_link_source.h"
#include "app/core/platform/preferences_store.h"
#include "app/core/platform/secure_storage.h"
#include "app/data/remote/backend_client.h"

#include <QPointer>
#include <QTimer>

#include <memory>

namespace marvola {

class BackendHttp;
struct RefreshFlight;

class QtAuthClient final : public AuthClient {
    Q_OBJECT

public:
    // The platform client's margin: a session counts as expired this long before its end.
    static constexpr qint64 expiryMarginSeconds = 90;
    // The automatic refresh runs this long before the end (the platform's
    // 30-second tick with its threshold of three ticks).
    static constexpr qint64 refreshAheadSeconds = 120;
    // After an automatic refresh that could not reach the service.
    static constexpr int refreshRetryMs = 30000;

    // `appScheme`: only links in this scheme are taken as auth callbacks.
    QtAuthClient(BackendHttp &http, QString appScheme, PreferencesStore &preferences, SecureStorage &secrets,
                 DeepLinkSource *links, QObject *parent = nullptr);
    ~QtAuthClient() override;

    // Where the session is stored (both stores): "sb-<first label of the host>-auth-token",
    // as the platform's client names it.
    static QString storageKeyFor(const QUrl &base);

    // Restores the stored session without a remote call, emits
    // `initialSession`, then starts listening to links (the start-up link first).
    QCoro::Task<void> initialize();

    std::optional<AuthSession> currentSession() const override { return m_session; }
    bool isExpired(const AuthSession &session) const override;

    QCoro::Task<AuthAnswer> signInWithPassword(QString email, QString password) override;
    QCoro::Task<AuthAnswer> signUp(QString email, QString password, Json userMetadata, QString emailRedirectTo) override;
    QCoro::Task<void> signOut() override;
    QCoro::Task<void> resetPasswordForEmail(QString email, QString redirectTo) override;
    QCoro::Task<std::optional<AuthUser>> updateUser(Json attributes) override;
    QCoro::Task<AuthSession> refreshSession() override;
    QCoro::Task<std::optional<AuthUser>> getUser() override;

    // For the other calls: the access token, or empty when signed out.
    QString accessToken() const { return m_session ? m_session->accessToken : QString(); }
    // Refreshes first when the session is about to expire (as the platform's
    // client does before every call). Nothing happens when signed out.
    QCoro::Task<void> refreshIfExpired();

signals:
    // Once per process: the session could not be stored securely and will be
    // gone after a restart.
    void sessionNotPersisted();
    // After every change of the access token (sign-in, refresh, sign-out).
    void accessTokenChanged(const QString &accessToken);

private:
    QCoro::Task<Json> call(QByteArray method, QByteArray pathAndQuery, std::optional<Json> body, QString bearer);
    QCoro::Task<AuthSession> refreshNow(QString refreshToken);
    QCoro::Task<void> adopt(AuthSession session, AuthChangeEvent event);
    QCoro::Task<void> removeSession();
    QCoro::Task<void> persist();
    QCoro::Task<QString> newCodeChallenge(bool recovery);
    QCoro::Task<void> forgetCodeVerifier();
    QCoro::Task<AuthSession> sessionForCall();
    void handleLink(const QUrl &link);
    QCoro::Task<void> completeLink(QUrl link);
    QCoro::Task<void> refreshAutomatically();
    void scheduleRefresh();
    void noteNotPersisted();

    BackendHttp &m_http;
    QString m_appScheme;
    PreferencesStore &m_preferences;
    SecureStorage &m_secrets;
    QPointer<DeepLinkSource> m_links;
    QString m_storageKey;

    std::optional<AuthSession> m_session;
    std::shared_ptr<RefreshFlight> m_refreshFlight;
    QTimer m_refreshTimer;
    bool m_initialized = false;
    bool m_persisting = false;
    quint64 m_persistWanted = 0;
    bool m_toldNotPersisted = false;
};

} // namespace marvola
