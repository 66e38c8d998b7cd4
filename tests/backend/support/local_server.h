#pragma once

// A throwaway PostgreSQL cluster with the migrations applied and a
// marvola-server on it, for the server's tests. Both are stopped when the
// object goes away, and also when a test dies on an uncaught exception.

#include "backend/server/jwt_codec.h"
#include "backend/server/postgres.h"

#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>
#include <optional>

namespace marvola::testing {

struct HttpAnswer {
    int status = 0;                   // 0 when the server could not be reached
    QByteArray body;
    nlohmann::json json;              // discarded when the body is not JSON
    QMap<QByteArray, QByteArray> headers; // names lower-cased
};

// How a request presents itself; by default with the publishable key and
// without a bearer token, as a signed-out client does.
struct HttpCall {
    QByteArray method = "GET";
    QString path;                     // with its query, e.g. "/rest/v1/songs?select=id"
    QByteArray body;
    std::optional<QString> bearer;   // the Authorization token, if any
    bool withKey = true;             // send the apikey header
    QMap<QByteArray, QByteArray> headers;
};

class LocalServer {
public:
    LocalServer();
    ~LocalServer();
    LocalServer(const LocalServer &) = delete;
    LocalServer &operator=(const LocalServer &) = delete;

    // Starts the cluster (once) and the server. An empty answer means success.
    QString start(const QStringList &serverArguments = {});
    void stopServer();     // SIGTERM, waiting for it to end
    void stopCluster();
    // Stops PostgreSQL under a running server and starts it again.
    void stopDatabase();
    QString startDatabase();
    // Begins stopping PostgreSQL and returns at once; startDatabase waits for it.
    void beginStoppingDatabase();

    marvola::server::PgConnection &database(); // as the superuser
    QString connectionInfo() const;
    QString clusterDirectory() const { return m_cluster.path(); }
    QString dataDirectory() const { return m_data.path(); }
    const QUrl &url() const { return m_url; }
    const QString &publishableKey() const { return m_key; }
    const QSslConfiguration &tls() const { return m_tls; }
    const marvola::server::JwtCodec &tokens() const { return *m_tokens; }
    QProcess &process() { return m_server; }

    // A user straight into auth.users (the profile trigger runs); its id.
    QString createUser(const QString &email);
    // An access token for that user as the server would sign it.
    QString accessToken(const QString &userId, qint64 expiresInSeconds = 3600) const;

    HttpAnswer call(const HttpCall &call, int timeoutMs = 20000);
    // The same without waiting; the reply belongs to the caller.
    QNetworkReply *send(const HttpCall &call);
    static HttpAnswer answerOf(QNetworkReply *reply);

private:
    QTemporaryDir m_cluster;
    QTemporaryDir m_data;
    bool m_clusterRunning = false;
    QProcess m_server;
    QProcess m_stopper;
    QUrl m_url;
    QString m_key;
    QSslConfiguration m_tls = QSslConfiguration::defaultConfiguration();
    QNetworkAccessManager m_network;
    std::unique_ptr<marvola::server::PgConnection> m_database;
    std::unique_ptr<marvola::server::JwtCodec> m_tokens;
};

} // namespace marvola::testing
