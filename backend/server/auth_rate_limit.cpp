/*
 * Keeps a sliding window of event times per key and works out which address a request came from.
 * allow() drops what has aged out, checks every key, and records the event only when all of them
 * have room. Times are appended as they come, so expiry only looks at the front of each deque.
 * clientAddress() uses none of that state and walks the forwarded hops from the nearest one
 * outwards.
 */
#include "backend/server/auth_rate_limit.h"

#include <QHttpServerRequest>

namespace marvola::server::auth {

RateLimiter::RateLimiter(int limit, qint64 windowSeconds)
    : m_limit(limit)
    , m_windowMs(windowSeconds * 1000)
{
}

bool RateLimiter::allow(const QStringList &keys, qint64 nowMs)
{
    const qint64 cutoff = nowMs - m_windowMs;
    // Forgotten keys must not pile up: sweep once per window.
    if (nowMs - m_lastSweepMs > m_windowMs) {
        forgetBefore(cutoff);
        m_lastSweepMs = nowMs;
    }
    // Two passes: checking all keys before recording any keeps a refused call from using up
    // another key's allowance.
    for (const QString &key : keys) {
        auto it = m_events.find(key);
        if (it == m_events.end())
            continue;
        while (!it->empty() && it->front() <= cutoff)
            it->pop_front();
        if (qsizetype(it->size()) >= m_limit)
            return false;
    }
    for (const QString &key : keys)
        m_events[key].push_back(nowMs);
    return true;
}

void RateLimiter::forgetBefore(qint64 cutoffMs)
{
    for (auto it = m_events.begin(); it != m_events.end();) {
        while (!it->empty() && it->front() <= cutoffMs)
            it->pop_front();
        // erase() already returns the next valid iterator, so only a kept entry is stepped over.
        it = it->empty() ? m_events.erase(it) : std::next(it);
    }
}

QHostAddress clientAddress(const QHttpServerRequest &request, const QList<QHostAddress> &trustedProxies)
{
    const auto trusted = [&trustedProxies](const QHostAddress &address) {
        for (const QHostAddress &proxy : trustedProxies) {
            if (proxy.isEqual(address, QHostAddress::TolerantConversion))
                return true;
        }
        return false;
    };
    QHostAddress peer = request.remoteAddress();
    if (!trusted(peer))
        return peer;
    // Each proxy appends the address it received from; read from the right.
    const QList<QByteArray> hops = request.value(QByteArrayLiteral("X-Forwarded-For")).split(',');
    // With "A, B, P" and P a trusted proxy, P is passed over and B is returned; A is never read.
    // If all hops are trusted, the leftmost one is the answer.
    for (auto it = hops.crbegin(); it != hops.crend(); ++it) {
        QHostAddress hop;
        if (!hop.setAddress(QString::fromLatin1(it->trimmed())))
            break; // a forged or broken entry: trust nothing to its left
        peer = hop;
        if (!trusted(hop))
            break;
    }
    return peer;
}

} // namespace marvola::server::auth
