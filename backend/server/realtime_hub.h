#pragma once

// `/realtime/v1/websocket`: Phoenix channels over WebSockets on the server's
// HTTPS port. A channel `realtime:<name>` subscribes to `postgres_changes` of
// published tables under the caller's token; each change is re-read under
// that token's role and claims and sent only if row security lets the caller
// see it.

#include "backend/server/jwt_codec.h"
#include "backend/server/realtime_feed.h"
#include "backend/server/realtime_protocol.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <list>
#include <memory>

class QHttpServer;
class QWebSocket;

namespace marvola::server::realtime {

class RealtimeHub : public QObject {
public:
    static constexpr std::chrono::milliseconds defaultIdleTimeout{60000};
    static constexpr std::size_t maximumChannels = 100;      // per socket, as the platform's default
    static constexpr qint64 maximumMessageBytes = 1024 * 1024;

    // A socket that sends nothing for `idleTimeout` is closed.
    RealtimeHub(RealtimeFeed &feed, const JwtCodec &tokens, QString publishableKey,
                std::chrono::milliseconds idleTimeout = defaultIdleTimeout, QObject *parent = nullptr);
    ~RealtimeHub() override;

    void install(QHttpServer &http);
    void accept(std::unique_ptr<QWebSocket> socket);

private:
    struct Subscription {
        int id = 0;
        QString event; // *, INSERT, UPDATE or DELETE
        QString schema;
        QString table;
        QString readSql;   // $1 the key, $2 the filter's value
        QString deleteSql; // the filter over a deleted row's key; empty without a filter
        std::optional<QString> filterValue;
        nlohmann::json columns; // [{name, type}] the caller may read
    };
    struct Channel {
        nlohmann::json joinRef;
        std::string topic;
        QString name;
        RequestRole role = RequestRole::anon;
        nlohmann::json claims;
        qint64 expiresAt = 0; // seconds since the epoch; 0: never (the publishable key)
        QString token;
        std::vector<Subscription> subscriptions;
    };
    struct Client {
        QWebSocket *socket = nullptr;
        Vsn vsn = Vsn::v1;
        QElapsedTimer lastHeard;
        std::list<Channel> channels;
        bool closed = false;
    };

    void receive(Client &client, const QByteArray &text);
    void join(Client &client, const Frame &frame);
    void leave(Client &client, const Frame &frame, std::list<Channel>::iterator channel);
    void refreshToken(Client &client, Channel &channel, const nlohmann::json &payload);
    void shutDown(Client &client, std::list<Channel>::iterator channel, const QString &message);
    void subscribe(Channel &channel, const nlohmann::json &changes, std::vector<nlohmann::json> &echoed,
                   QString &failure);
    Subscription compile(const Channel &channel, const nlohmann::json &request, int id);
    void deliver(const RowChange &change);
    void deliverTo(Client &client, Channel &channel, const RowChange &change);
    void sweep();
    void send(Client &client, const Frame &frame);
    void push(Client &client, const Channel &channel, const char *event, nlohmann::json payload);
    void close(Client &client, int code, const QString &reason);
    void forget(QWebSocket *socket);

    RealtimeFeed &m_feed;
    const JwtCodec &m_tokens;
    QString m_publishableKey;
    std::chrono::milliseconds m_idleTimeout;
    std::list<std::unique_ptr<Client>> m_clients;
    QTimer m_sweep;
    int m_nextSubscriptionId = 1;
};

} // namespace marvola::server::realtime
