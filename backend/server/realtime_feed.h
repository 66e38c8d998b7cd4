#pragma once

// Row changes from the database: a connection of its own that LISTENs on the
// channel the local change trigger notifies, read without blocking when its
// socket has data. The same connection re-reads changed rows for the
// subscribers. A lost connection is made again with growing pauses.

#include "backend/server/postgres.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace marvola::server::realtime {

// One changed row as the trigger announces it: keys only.
struct RowChange {
    QString schema;
    QString table;
    QString type; // INSERT, UPDATE or DELETE
    QString commitTimestamp;
    nlohmann::json key;    // the new row's primary key (none for DELETE)
    nlohmann::json oldKey; // the old row's primary key (none for INSERT)
};

class RealtimeFeed : public QObject {
public:
    static constexpr const char *channelName = "marvola_realtime";
    static constexpr const char *applicationName = "marvola-server realtime";

    explicit RealtimeFeed(QString connectionInfo, QObject *parent = nullptr);
    ~RealtimeFeed() override;

    // Connects now, and again whenever the connection is lost.
    void start();
    void onChange(std::function<void(const RowChange &)> handler) { m_handler = std::move(handler); }

    // The feed's connection, or none while it is down.
    PgConnection *connection() const { return m_connection.get(); }
    // A statement found the connection gone: drop it (not now; it may be in use) and reconnect.
    void connectionLost();
    // After a failed statement: whether the connection is gone (and then reconnects).
    bool checkConnection();
    bool isListening() const;

private:
    void connectNow();
    void drop();
    void readNotifications();

    QString m_connectionInfo;
    std::unique_ptr<PgConnection> m_connection;
    quint64 m_listeningGeneration = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::function<void(const RowChange &)> m_handler;
    QTimer m_retry;
    int m_failures = 0;
    bool m_reading = false;
};

} // namespace marvola::server::realtime
