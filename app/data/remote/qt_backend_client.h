#pragma once

// The backend client over Qt Network: the auth session, table calls, RPC and
// edge functions against one project, on the main thread.

#include "app/core/platform/deep_link_source.h"
#include "app/core/platform/preferences_store.h"
#include "app/core/platform/secure_storage.h"
#include "app/data/remote/backend_client.h"

#include <QList>
#include <QSslCertificate>
#include <QUrl>

#include <memory>

namespace marvola {

class BackendHttp;
class QtAuthClient;
class WebSocketRealtimeClient;
struct BackendRequest;
struct BackendAnswer;

struct BackendClientOptions {
    QUrl url;                                    // https only
    QString publishableKey;
    QString appScheme;                           // the program's URL scheme for auth links
    QList<QSslCertificate> extraCaCertificates;  // a self-hosted server's own authority
    int transferTimeoutMs = 30000;               // without any byte moving
};

class QtBackendClient final : public BackendClient {
    Q_OBJECT

public:
    // Throws ArgumentError for an address that is not https. The stores and
    // the link source must outlive the client.
    QtBackendClient(BackendClientOptions options, PreferencesStore &preferences, SecureStorage &secrets,
                    DeepLinkSource *links = nullptr, QObject *parent = nullptr);
    ~QtBackendClient() override;

    // Restores the stored session (no remote call) and emits `initialSession`.
    QCoro::Task<void> initialize();

    AuthClient &auth() override;
    QtAuthClient &authSession() { return *m_auth; }

    QCoro::Task<Json> from(TableRequest request) override;
    QCoro::Task<Json> rpc(QString name, Json parameters = Json::object()) override;
    QCoro::Task<Json> invokeFunction(QString name, Json body) override;

    RealtimeChannel *channel(const QString &name) override;
    QCoro::Task<void> removeChannel(RealtimeChannel *channel) override;

signals:
    // Once per process: secure storage kept the session in memory only.
    void sessionNotPersisted();

private:
    // A REST or RPC call with the current token; a non-2xx answer fails with
    // DatabaseError after one refresh-and-retry for an expired token.
    QCoro::Task<BackendAnswer> restCall(BackendRequest request);

    std::unique_ptr<BackendHttp> m_http;
    std::unique_ptr<QtAuthClient> m_auth;
    std::unique_ptr<WebSocketRealtimeClient> m_realtime;
};

} // namespace marvola
