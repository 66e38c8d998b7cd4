#pragma once

// Realtime channels over one Phoenix socket (protocol version 1.0.0), as the
// platform's own client speaks it: joins with postgres_changes bindings,
// heartbeats, reconnection with backoff and a rejoin of every channel, and
// access-token updates on the joined topics.

#include "app/data/remote/backend_client.h"
#include "app/data/remote/realtime_messages.h"

#include <QHash>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <vector>

class QWebSocket;

namespace marvola {

class WebSocketRealtimeClient;

class WebSocketRealtimeChannel final : public RealtimeChannel {
    Q_OBJECT

public:
    ~WebSocketRealtimeChannel() override;

    const QString &name() const { return m_name; }
    QString topic() const { return QStringLiteral("realtime:") + m_name; }

    void onPostgresChanges(const QString &event, const QString &schema, const QString &table, const QString &filter,
                           QObject *context, std::function<void(const PostgresChange &)> callback) override;
    void subscribe() override;
    RealtimeStatus status() const override { return m_status; }

signals:
    // The reply to phx_leave arrived (or the socket was not there to send it).
    void leaveFinished();

private:
    friend class WebSocketRealtimeClient;

    struct Binding {
        realtime::ChangeBinding subscription;
        bool hasContext = false;
        QPointer<QObject> context;
        std::function<void(const PostgresChange &)> callback;
        std::optional<qint64> id; // from the latest join reply
    };

    WebSocketRealtimeChannel(WebSocketRealtimeClient *client, QString name);

    void setStatus(RealtimeStatus status, const QString &message = {});
    void deliver(const realtime::ChangeMessage &message);
    void dropCallbacks();

    WebSocketRealtimeClient *m_client;
    QString m_name;
    RealtimeStatus m_status = RealtimeStatus::closed;
    std::vector<Binding> m_bindings;
    bool m_wanted = false;  // subscribe() was called and the channel was not closed since
    bool m_removed = false; // removeChannel() began; nothing more is delivered
    std::optional<QString> m_joinRef;
    QTimer m_rejoinTimer;
    int m_rejoinTries = 0;
};

class WebSocketRealtimeClient : public QObject {
    Q_OBJECT

public:
    // `base`: the project URL (https://…); `accessToken` is asked for the
    // token of a join until setAccessToken() gives one.
    WebSocketRealtimeClient(QUrl base, QString publishableKey, QSslConfiguration tls,
                            std::function<QString()> accessToken, QObject *parent = nullptr);
    ~WebSocketRealtimeClient() override;

    // The channel of that name, made when there is none; it belongs to the
    // client until removeChannel().
    RealtimeChannel *channel(const QString &name);
    // Leaves the topic (waiting for the reply at most the push timeout); the
    // channel calls nothing more from the start of this call and is deleted
    // afterwards. The socket closes when no channel is left.
    QCoro::Task<void> removeChannel(RealtimeChannel *channel);
    // Sent on every joined topic at once and used for later joins.
    void setAccessToken(const QString &token);

    QUrl socketUrl() const;
    bool isConnected() const;
    qsizetype channelCount() const { return qsizetype(m_channels.size()); }

    // Timing, adjustable for tests.
    void setHeartbeatInterval(std::chrono::milliseconds interval);
    void setReconnectDelays(QList<std::chrono::milliseconds> delays);
    void setPushTimeout(std::chrono::milliseconds timeout);

signals:
    // The socket opened (true) or was lost or closed (false).
    void connectionChanged(bool connected);

private:
    friend class WebSocketRealtimeChannel;

    void connectSocket();
    void closeSocket();
    void onConnected();
    void onDisconnected();
    void onTextMessage(const QString &text);
    void onHeartbeatTick();
    void scheduleReconnect();
    std::chrono::milliseconds delayFor(int tries) const;

    QString makeRef();
    void push(const QString &topic, const QString &event, const Json &payload, const std::optional<QString> &ref,
              const std::optional<QString> &joinRef);
    void join(WebSocketRealtimeChannel *channel);
    void scheduleRejoin(WebSocketRealtimeChannel *channel);
    void channelWantsJoin(WebSocketRealtimeChannel *channel);
    void handleJoinReply(WebSocketRealtimeChannel *channel, const QString &joinRef, const Json &payload);
    void handleChannelFrame(WebSocketRealtimeChannel *channel, const realtime::PhoenixFrame &frame);
    QString currentToken();

    QUrl m_base;
    QString m_key;
    QSslConfiguration m_tls;
    std::function<QString()> m_accessTokenProvider;
    QString m_accessToken;

    QWebSocket *m_socket = nullptr;
    bool m_connected = false;
    bool m_destroying = false;
    std::vector<WebSocketRealtimeChannel *> m_channels;
    qint64 m_ref = 0;
    std::optional<QString> m_pendingHeartbeat;
    // Join refs awaiting their reply, with the channel that sent them.
    QHash<QString, QPointer<WebSocketRealtimeChannel>> m_pendingJoins;
    QHash<QString, QPointer<WebSocketRealtimeChannel>> m_pendingLeaves;

    QTimer m_heartbeatTimer;
    QTimer m_reconnectTimer;
    int m_reconnectTries = 0;
    QList<std::chrono::milliseconds> m_reconnectDelays;
    std::chrono::milliseconds m_pushTimeout{10000};
};

} // namespace marvola
