#pragma once

// Fixed-size sliding windows of recent events per key (an e-mail address or a
// client address), in memory: the server is one process on one thread, and a
// restart forgetting them costs little.

#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <deque>

class QHttpServerRequest;

namespace marvola::server::auth {

class RateLimiter {
public:
    RateLimiter(int limit, qint64 windowSeconds);

    // Records an event for every key and answers true, unless one of the keys
    // already had `limit` events within the window: then nothing is recorded.
    bool allow(const QStringList &keys, qint64 nowMs = QDateTime::currentMSecsSinceEpoch());

private:
    void forgetBefore(qint64 cutoffMs);

    int m_limit;
    qint64 m_windowMs;
    QHash<QString, std::deque<qint64>> m_events;
    qint64 m_lastSweepMs = 0;
};

// The client's address: the socket's peer, or, when that peer is a trusted
// proxy, the nearest address in X-Forwarded-For that is not one.
QHostAddress clientAddress(const QHttpServerRequest &request, const QList<QHostAddress> &trustedProxies);

} // namespace marvola::server::auth
